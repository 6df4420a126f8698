// The workflow's orchestration policy: how old queue entries turn stale and escalate, how long a
// failed dispatch cools down, and which execution modes may be dispatched automatically.
import { isRecord } from '../tasks/text';
import { DEFAULT_DISPATCH_COOLDOWN_MS, type DispatchRetryPolicy } from './dispatch';
import { EXECUTION_MODES, type ExecutionMode } from '../execution/modes';
import { resolveQueuePolicy, type QueuePolicy } from './queue';

export interface OrchestrationExecutionPolicy {
  autoDispatchModes: ExecutionMode[];
  [key: string]: unknown;
}

export interface OrchestrationPolicy {
  queue: QueuePolicy;
  dispatchRetry: DispatchRetryPolicy;
  execution: OrchestrationExecutionPolicy;
}

export interface PartialOrchestrationPolicy {
  queue?: Partial<QueuePolicy> | null;
  dispatchRetry?: Partial<DispatchRetryPolicy> | null;
  execution?: { autoDispatchModes?: unknown; [key: string]: unknown } | null;
  [key: string]: unknown;
}

// Field by field: a field the overlay leaves undefined keeps the default.
function overlay<T extends object>(defaults: T, given: Record<string, unknown>): T {
  const out: Record<string, unknown> = { ...(defaults as Record<string, unknown>) };
  for (const [key, value] of Object.entries(given)) if (value !== undefined) out[key] = value;
  return out as T;
}

export function buildOrchestrationPolicy(
  executionQueuePolicy?: Partial<QueuePolicy> | null,
  orchestrationPolicy?: PartialOrchestrationPolicy | null,
): OrchestrationPolicy {
  const given = isRecord(orchestrationPolicy) ? orchestrationPolicy : {};
  const retry = isRecord(given.dispatchRetry) ? given.dispatchRetry : {};
  const execution = isRecord(given.execution) ? given.execution : {};
  return {
    queue: resolveQueuePolicy(given.queue, executionQueuePolicy),
    dispatchRetry: overlay<DispatchRetryPolicy>({ cooldownMs: DEFAULT_DISPATCH_COOLDOWN_MS }, retry),
    execution: overlay<OrchestrationExecutionPolicy>({ autoDispatchModes: [...EXECUTION_MODES] }, execution),
  };
}
