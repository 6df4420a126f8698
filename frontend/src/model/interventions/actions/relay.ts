// Decisions made in a window that does not keep the interventions travel to the one that does:
// the bubble's buttons ask the deriving window to run the action, so there is one list, one
// run per request and one write, whichever window the user clicked in.
import type { ActionResult } from '../types';
import type { HandleActionOptions, InterventionActions } from './operations';

export const RELAY_CHANNEL = 'wobbin-intervention-actions';
// A request the deriving window does not answer in this time settles as not run.
export const RELAY_TIMEOUT_MS = 15_000;

type Request =
  | { kind: 'action'; id: string; itemId: string; actionId: string; options: HandleActionOptions }
  | { kind: 'present'; id: string };

interface Reply {
  kind: 'reply';
  id: string;
  result: ActionResult | null;
}

// What the relay needs of a channel: BroadcastChannel, or a pair made by a test.
export interface RelayChannel {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  removeEventListener(type: 'message', listener: (event: MessageEvent) => void): void;
  close?(): void;
}

export function openRelayChannel(): RelayChannel | null {
  try {
    return typeof BroadcastChannel === 'function' ? new BroadcastChannel(RELAY_CHANNEL) : null;
  } catch {
    return null;
  }
}

const isRequest = (value: unknown): value is Request => {
  const v = value as Partial<Request> | null;
  return typeof v === 'object' && v !== null && typeof v.id === 'string' && (v.kind === 'action' || v.kind === 'present');
};

// The deriving window's side: runs what the others ask for and answers each request.
export function serveRelayedActions(
  actions: Pick<InterventionActions, 'handleInterventionAction' | 'presentInterventions'>,
  channel: RelayChannel | null,
): () => void {
  if (!channel) return () => {};
  const onMessage = (event: MessageEvent) => {
    const request = event.data;
    if (!isRequest(request)) return;
    const answer = (result: ActionResult | null) => {
      const reply: Reply = { kind: 'reply', id: request.id, result };
      try {
        channel.postMessage(reply);
      } catch {
        // the asking window settles by its time limit
      }
    };
    if (request.kind === 'present') {
      actions.presentInterventions();
      answer(null);
      return;
    }
    const options = typeof request.options === 'object' && request.options !== null ? request.options : {};
    actions
      .handleInterventionAction(String(request.itemId), String(request.actionId), options)
      .then(answer, () => answer(null));
  };
  channel.addEventListener('message', onMessage);
  return () => channel.removeEventListener('message', onMessage);
}

let sequence = 0;

// A following window's side: the same operations, run by the deriving window.
export function relayedActions(
  channel: RelayChannel | null,
  timeoutMs: number = RELAY_TIMEOUT_MS,
): Pick<InterventionActions, 'handleInterventionAction' | 'presentInterventions'> & { stop(): void } {
  const waiting = new Map<string, (result: ActionResult | null) => void>();
  const onMessage = (event: MessageEvent) => {
    const reply = event.data as Partial<Reply> | null;
    if (!reply || reply.kind !== 'reply' || typeof reply.id !== 'string') return;
    const done = waiting.get(reply.id);
    if (!done) return;
    waiting.delete(reply.id);
    done(reply.result ?? null);
  };
  channel?.addEventListener('message', onMessage);

  const ask = (request: Request): Promise<ActionResult | null> =>
    new Promise((resolve) => {
      if (!channel) return resolve(null);
      const timer = setTimeout(() => {
        waiting.delete(request.id);
        resolve(null);
      }, timeoutMs);
      waiting.set(request.id, (result) => {
        clearTimeout(timer);
        resolve(result);
      });
      try {
        channel.postMessage(request);
      } catch {
        waiting.delete(request.id);
        clearTimeout(timer);
        resolve(null);
      }
    });

  const nextId = () => `${Date.now().toString(36)}-${(sequence++).toString(36)}-${Math.random().toString(36).slice(2, 8)}`;

  return {
    handleInterventionAction: (itemId, actionId, options = {}) =>
      ask({ kind: 'action', id: nextId(), itemId, actionId, options: { holdReason: options.holdReason ?? null } }),
    presentInterventions: () => void ask({ kind: 'present', id: nextId() }),
    stop: () => {
      channel?.removeEventListener('message', onMessage);
      for (const done of waiting.values()) done(null);
      waiting.clear();
    },
  };
}
