// Product names and the maker's addresses, shared by the dictionary and the views.
const website = 'https://wobbin.app';

export const BRAND = {
  en: 'Glimmet',
  zh: '萤团',
  website,
  domain: 'wobbin.app',
  privacyUrl: `${website}/privacy`,
  skinDemoZipUrl: `${website}/demo/lulu-capybara-2-example.zip`,
  setupBadge: 'Glimmet Setup',
} as const;
