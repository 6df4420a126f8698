// The execution plan of a task with nothing to run: no candidate, nothing to dispatch, no reason.
import type { ExecutionPlan } from '../../src/model/workflow/policy';

export const emptyPlan = (): ExecutionPlan => ({
  status: 'observe',
  dispatchMode: 'none',
  executionTarget: 'unknown',
  actionId: null,
  actionLabel: null,
  reason: null,
  requiredApproval: false,
  guardrails: [],
});
