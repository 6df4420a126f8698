import { afterEach, describe, expect, it, vi } from 'vitest';
import { ReadAborted, readJson } from '../src/platform/same_origin';

type Outcome = { status: number; text: string } | 'error' | 'hold';

// An XMLHttpRequest that answers every request with `outcome`.
function stubRequests(outcome: Outcome) {
  const opened: string[] = [];
  class FakeRequest {
    status = 0;
    responseText = '';
    onload: (() => void) | null = null;
    onerror: (() => void) | null = null;
    onabort: (() => void) | null = null;
    open(_method: string, url: string) {
      opened.push(url);
    }
    send() {
      queueMicrotask(() => {
        if (outcome === 'hold') return;
        if (outcome === 'error') return this.onerror?.();
        this.status = outcome.status;
        this.responseText = outcome.text;
        this.onload?.();
      });
    }
    abort() {
      this.onabort?.();
    }
  }
  vi.stubGlobal('XMLHttpRequest', FakeRequest);
  return opened;
}

afterEach(() => vi.unstubAllGlobals());

describe('same-origin reader', () => {
  const good = [
    { what: 'a JSON body', text: '{"name":"Tiko"}' },
    { what: 'a body with a byte-order mark', text: '\uFEFF{"name":"Tiko"}' },
  ];

  it.each(good)('reads $what', async ({ text }) => {
    const opened = stubRequests({ status: 200, text });
    await expect(readJson('/skins/tiko/skin.json')).resolves.toEqual({ name: 'Tiko' });
    expect(opened).toEqual(['/skins/tiko/skin.json']);
  });

  const bad: { what: string; outcome: Outcome }[] = [
    { what: 'status 404', outcome: { status: 404, text: '{}' } },
    { what: 'status 199', outcome: { status: 199, text: '{}' } },
    { what: 'status 300', outcome: { status: 300, text: '{}' } },
    { what: 'the page document served in place of a missing file', outcome: { status: 200, text: '<!doctype html><html></html>' } },
    { what: 'a network error', outcome: 'error' },
  ];

  it.each(bad)('fails on $what', async ({ outcome }) => {
    stubRequests(outcome);
    await expect(readJson('/skins/x/skin.json')).rejects.toBeDefined();
  });

  it('takes a finished load without a status as success on the program scheme only', async () => {
    stubRequests({ status: 0, text: '{"a":1}' });
    await expect(readJson('/a.json')).rejects.toBeDefined();
    vi.stubGlobal('location', { protocol: 'wobbin:' });
    await expect(readJson('/a.json')).resolves.toEqual({ a: 1 });
  });

  it('stops when its signal aborts, before or during the read', async () => {
    stubRequests('hold');
    const during = new AbortController();
    const pending = readJson('/a.json', during.signal);
    during.abort();
    await expect(pending).rejects.toBeInstanceOf(ReadAborted);
    const before = new AbortController();
    before.abort();
    await expect(readJson('/a.json', before.signal)).rejects.toBeInstanceOf(ReadAborted);
  });
});
