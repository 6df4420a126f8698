// Reads files of the page's own origin. The program serves the pages from a custom scheme that
// fetch() cannot reach in this web view, so reads go through XMLHttpRequest.

export interface SameOriginReply {
  status: number;
  text: string;
}

export class ReadAborted extends Error {
  constructor() {
    super('aborted');
  }
}

export function readSameOrigin(path: string, signal?: AbortSignal): Promise<SameOriginReply> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new ReadAborted());
    const xhr = new XMLHttpRequest();
    const onAbort = () => xhr.abort();
    signal?.addEventListener('abort', onAbort, { once: true });
    const done = () => signal?.removeEventListener('abort', onAbort);
    xhr.onload = () => {
      done();
      // A custom scheme answers without an HTTP status line; a finished load there is a success.
      const http = /^https?:$/.test(globalThis.location?.protocol ?? 'http:');
      resolve({ status: xhr.status === 0 && !http ? 200 : xhr.status, text: xhr.responseText });
    };
    xhr.onerror = () => {
      done();
      reject(new Error(`cannot read ${path}`));
    };
    xhr.onabort = () => {
      done();
      reject(new ReadAborted());
    };
    xhr.open('GET', path);
    xhr.send();
  });
}

// The JSON document at `path`; fails on a status outside 200 to 299 or a body that is not JSON.
// A leading byte-order mark is allowed.
export async function readJson(path: string, signal?: AbortSignal): Promise<unknown> {
  const reply = await readSameOrigin(path, signal);
  if (reply.status < 200 || reply.status > 299) throw new Error(`${path}: status ${reply.status}`);
  return JSON.parse(reply.text.replace(/^\uFEFF/, '')) as unknown;
}
