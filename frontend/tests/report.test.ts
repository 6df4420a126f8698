// The reporter of failures a user would notice: one line with what was being done and why it failed.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { report, reportAs, REPORT_TEXT_LIMIT, setReportSink } from '../src/platform/report';

let lines: string[];
beforeEach(() => {
  lines = [];
  setReportSink((line) => lines.push(line));
});
afterEach(() => setReportSink(null));

describe('report', () => {
  it.each([
    { what: 'a command refusal (a string)', error: 'no such window', line: 'showing the pet failed: no such window' },
    { what: 'an Error', error: new TypeError('win is null'), line: 'showing the pet failed: win is null' },
    { what: 'an Error without a message', error: new RangeError(), line: 'showing the pet failed: RangeError' },
    { what: 'a value', error: 42, line: 'showing the pet failed: 42' },
    { what: 'nothing', error: undefined, line: 'showing the pet failed: undefined' },
    { what: 'an empty text', error: '  ', line: 'showing the pet failed: unknown error' },
    { what: 'lines of text', error: 'first\n  second\r\nthird', line: 'showing the pet failed: first second third' },
    {
      what: 'a value whose text throws',
      error: { toString: () => { throw new Error('no text'); } },
      line: 'showing the pet failed: unknown error',
    },
  ])('writes $what as one line', ({ error, line }) => {
    report('showing the pet', error);
    expect(lines).toEqual([line]);
  });

  it('cuts a long text', () => {
    report('opening a link', 'x'.repeat(REPORT_TEXT_LIMIT * 10));
    expect(lines).toEqual([`opening a link failed: ${'x'.repeat(REPORT_TEXT_LIMIT)}…`]);
  });

  it('writes a failure that repeats in one place once, and a changed or other one again', () => {
    for (let i = 0; i < 50; i++) report('sizing the pet window', 'refused');
    report('sizing the pet window', 'gone');
    report('animating the tray icon', 'refused');
    report('sizing the pet window', 'refused');
    expect(lines).toEqual([
      'sizing the pet window failed: refused',
      'sizing the pet window failed: gone',
      'animating the tray icon failed: refused',
      'sizing the pet window failed: refused',
    ]);
  });

  it('goes on when the console itself throws', () => {
    setReportSink(() => {
      throw new Error('console gone');
    });
    expect(() => report('hiding the pet', 'refused')).not.toThrow();
  });

  it('writes to the page console by default', () => {
    setReportSink(null);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    report('toggling the task bubble', 'no window "tasks"');
    expect(error).toHaveBeenCalledWith('toggling the task bubble failed: no window "tasks"');
    error.mockRestore();
  });
});

describe('reportAs', () => {
  it('ends a failed promise with the report, so the caller goes on', async () => {
    await expect(Promise.reject('refused').catch(reportAs('setting the window title'))).resolves.toBeUndefined();
    expect(lines).toEqual(['setting the window title failed: refused']);
  });

  it('writes nothing when the promise holds', async () => {
    await expect(Promise.resolve(7).catch(reportAs('setting the window title'))).resolves.toBe(7);
    expect(lines).toEqual([]);
  });
});
