// Small intervention items and actions for the store and derivation tests.
import type {
  InterventionActionInput,
  InterventionItemInput,
} from '../../src/model/interventions/types';

export function action(id: string, over: Partial<InterventionActionInput> = {}): InterventionActionInput {
  return { id, label: id, kind: 'approve', style: 'primary', executionMode: 'local_only', adapterKey: 'local', payload: {}, ...over };
}

export function item(id: string, over: Partial<InterventionItemInput> = {}): InterventionItemInput {
  return {
    id,
    taskId: id,
    taskRunId: null,
    sourceToolRunId: null,
    sourceType: 'monitor',
    sourceRef: null,
    status: 'pending',
    kind: 'approval',
    priority: 'medium',
    title: `Task ${id}`,
    summary: 'Needs a quick look.',
    waitingFor: null,
    actions: [action(`${id}-approve`)],
    policy: { mode: 'suggest', autoExecutable: false, requiresHumanConfirm: false, allowedExecutor: 'human' },
    createdAt: 1000,
    updatedAt: 1000,
    expiresAt: null,
    ...over,
  };
}
