// The maker's addresses the about view shows and opens; empty when the build has no maker's site.
import { openUrl } from '@framework';
import { BRAND } from '../../../texts';

export const MAKER_DOMAIN = BRAND.domain;
export const MAKER_SITE = BRAND.website;
export const CONTACT_EMAIL = BRAND.domain ? `hello@${BRAND.domain}` : '';

// Opening a link is best effort: a failure leaves the view as it is.
export function openLink(url: string): void {
  try {
    void openUrl(url).catch(() => {});
  } catch {
    // no opener in this page
  }
}
