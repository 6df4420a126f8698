// Failures the user would notice (a window that did not show or move, a setting the core did not
// take, a link that did not open) are written to the page's console with what was being done. The
// web view hands the page's console on to the program's standard error, so they reach both; the
// page itself goes on as it was.

// Longer texts are cut: an error carries outside text, and one line is enough to find the cause.
export const REPORT_TEXT_LIMIT = 300;

type Sink = (line: string) => void;

const defaultSink: Sink = (line) => console.error(line);
let sink: Sink = defaultSink;

// The last text written for each context: a failure that repeats itself (a resize on every
// frame, a command refused every scan) is written once, until it changes.
const lastByContext = new Map<string, string>();

function describe(error: unknown): string {
  let text: string;
  try {
    text = typeof error === 'string' ? error : error instanceof Error ? error.message || error.name : String(error);
  } catch {
    text = 'unknown error';
  }
  text = text.replace(/\s+/g, ' ').trim() || 'unknown error';
  return text.length > REPORT_TEXT_LIMIT ? `${text.slice(0, REPORT_TEXT_LIMIT)}…` : text;
}

export function report(context: string, error: unknown): void {
  const text = describe(error);
  if (lastByContext.get(context) === text) return;
  lastByContext.set(context, text);
  try {
    sink(`${context} failed: ${text}`);
  } catch {
    // a console that throws has nowhere else to go
  }
}

// The handler for a promise's catch: `op().catch(reportAs('showing the pet'))`.
export const reportAs =
  (context: string) =>
  (error: unknown): void =>
    report(context, error);

// For tests: where lines go, and a fresh memory of what was written.
export function setReportSink(next: Sink | null): void {
  sink = next ?? defaultSink;
  lastByContext.clear();
}
