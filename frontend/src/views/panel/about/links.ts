// The maker's addresses the about view shows and opens; empty when the build has no maker's site.
import { openUrl } from '@framework';
import { report, reportAs } from '../../../platform/report';
import { BRAND } from '../../../texts';

export const MAKER_DOMAIN = BRAND.domain;
export const MAKER_SITE = BRAND.website;
export const CONTACT_EMAIL = BRAND.domain ? `hello@${BRAND.domain}` : '';

// A link that does not open leaves the view as it is; the failure is reported.
export function openLink(url: string): void {
  try {
    void openUrl(url).catch(reportAs('opening a link'));
  } catch (error) {
    report('opening a link', error);
  }
}
