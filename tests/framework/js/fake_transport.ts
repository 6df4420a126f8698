// A transport for the page API's tests: it records every call and answers with `answer`'s result,
// or rejects with the text of what it throws.
import type { Transport } from '../../../framework/js/index';

export type Call = { cmd: string; args: any };

// With `asSent`, a call's arguments are kept as they would go over the channel (JSON), so
// channels appear as their ids.
export function fakeTransport(label: string, answer: (c: Call) => unknown, { asSent = false } = {}) {
  const calls: Call[] = [];
  const handlers = new Map<number, (name: string, payload: unknown) => void>();
  let next = 100;
  const t: Transport = {
    label,
    invoke(cmd, args) {
      const c = { cmd, args: asSent ? JSON.parse(JSON.stringify(args)) : args };
      calls.push(c);
      try {
        return Promise.resolve(answer(c));
      } catch (e) {
        return Promise.reject(String(e));
      }
    },
    registerHandler(fn) {
      handlers.set(++next, fn);
      return next;
    },
    unregisterHandler(id) {
      handlers.delete(id);
    },
  };
  return { t, calls, handlers, fire: (id: number, name: string, payload: unknown) => handlers.get(id)?.(name, payload) };
}
