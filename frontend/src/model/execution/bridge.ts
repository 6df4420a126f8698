// Where provider-reply completions come back: a host bridge raises them as page events. The page
// brings no bridge of its own, so without a host nothing is sent and nothing completes.
import { COMPLETION_EVENT } from './adapters';
import { report, reportAs } from '../../platform/report';
import type { BridgeHost, ProviderReplyCompletion } from './types';

const defaultHost = (): BridgeHost | null => (typeof window === 'undefined' ? null : (window as unknown as BridgeHost));

// The completion listener of a window: every completion event's detail goes to `apply`.
export function listenToProviderReplyCompletions(
  apply: (completion: ProviderReplyCompletion) => unknown,
  host: BridgeHost | null = defaultHost(),
): () => void {
  if (!host?.addEventListener) return () => {};
  const onCompletion = (event: Event) => {
    const detail = (event as CustomEvent<ProviderReplyCompletion | null>).detail;
    if (typeof detail !== 'object' || detail === null) return;
    try {
      void Promise.resolve(apply(detail)).catch(reportAs('applying a provider reply'));
    } catch (error) {
      // one bad completion must not stop the next
      report('applying a provider reply', error);
    }
  };
  host.addEventListener(COMPLETION_EVENT, onCompletion);
  return () => host.removeEventListener?.(COMPLETION_EVENT, onCompletion);
}
