// Product names and the maker's addresses, shared by the dictionary and the views. The maker's site
// is a deployment value the build is given (WOBBIN_MAKER_SITE, passed on as VITE_WOBBIN_MAKER_SITE);
// without it the site, its domain and the addresses made from it are empty.
export function makerSite(value: unknown): string {
  return typeof value === 'string' ? value.trim().replace(/\/+$/, '') : '';
}

function hostOf(site: string): string {
  try {
    return site ? new URL(site).host : '';
  } catch {
    return '';
  }
}

const website = makerSite((import.meta.env as Record<string, unknown>).VITE_WOBBIN_MAKER_SITE);
const domain = hostOf(website);

export const BRAND = {
  en: 'Glimmet',
  zh: '萤团',
  website: domain ? website : '',
  domain,
  privacyUrl: domain ? `${website}/privacy` : '',
  skinDemoZipUrl: domain ? `${website}/demo/lulu-capybara-2-example.zip` : '',
  setupBadge: 'Glimmet Setup',
} as const;
