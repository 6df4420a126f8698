// A core behind the framework transport: answers commands through `answer`, records every call,
// and delivers events to the page's listeners.
import { setTransport, type Transport } from '@framework';

export type Answer = (cmd: string, args: Record<string, unknown>) => unknown;

export function fakeCore(label: string, answer: Answer = () => null) {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Map<number, (name: string, payload: unknown) => void>();
  const listening = new Map<number, string>();
  let next = 1;
  const transport: Transport = {
    label,
    invoke: async (cmd, args) => {
      const a = (args ?? {}) as Record<string, unknown>;
      calls.push([cmd, a]);
      if (cmd === 'plugin:event|listen') {
        listening.set(a.handler as number, a.event as string);
        return null;
      }
      if (cmd === 'plugin:event|unlisten') {
        listening.delete(a.eventId as number);
        return null;
      }
      return answer(cmd, a);
    },
    registerHandler: (fn) => {
      handlers.set(next, fn);
      return next++;
    },
    unregisterHandler: (id) => void handlers.delete(id),
  };
  setTransport(transport);
  return {
    calls,
    // Commands sent so far, without the event bookkeeping.
    commands: () => calls.filter(([c]) => !c.startsWith('plugin:event|')),
    emit(event: string, payload: unknown = null) {
      for (const [id, name] of listening) if (name === event) handlers.get(id)?.(event, payload);
    },
    listens: (event: string) => [...listening.values()].includes(event),
  };
}

export function dropCore(): void {
  setTransport(null);
}

// Lets pending promise callbacks run.
export const settle = async (rounds = 10) => {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
};
