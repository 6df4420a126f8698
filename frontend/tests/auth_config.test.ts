import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { authConfig, isConfigured } from '../src/auth/config';
import { BRAND } from '../src/texts/brand';

describe('sign-in configuration', () => {
  it('reaches the project the content policy lets the pages connect to', () => {
    const settings = readFileSync(fileURLToPath(new globalThis.URL('../../src/context/settings.h', import.meta.url)), 'utf8');
    const project = /kAuthProject = "([^"]+)"/.exec(settings)?.[1];
    expect(new URL(authConfig.url).origin).toBe(project);
  });

  it('carries a public key of the anonymous role only', () => {
    expect(isConfigured(authConfig)).toBe(true);
    const parts = authConfig.publicKey.split('.');
    expect(parts).toHaveLength(3);
    const head = JSON.parse(Buffer.from(parts[0], 'base64url').toString('utf8'));
    const claims = JSON.parse(Buffer.from(parts[1], 'base64url').toString('utf8'));
    expect(head.alg).toBe('HS256');
    expect(claims.role).toBe('anon');
  });

  it('sends confirmations to the maker\u2019s confirmation page', () => {
    expect(authConfig.confirmRedirect).toBe(`${BRAND.website}/zh/auth/confirm/`);
  });
});
