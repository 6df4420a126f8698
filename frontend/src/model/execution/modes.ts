// The ways an intervention action is carried out. "local_only" actions are settled by their
// caller; the others go to the executor of their mode.
export type ExecutionMode = 'provider_reply' | 'tool_call' | 'open_panel' | 'local_only';

export const EXECUTION_MODES: readonly ExecutionMode[] = ['provider_reply', 'tool_call', 'open_panel', 'local_only'];

export const ADAPTER_MODES: readonly ExecutionMode[] = EXECUTION_MODES.filter((mode) => mode !== 'local_only');

export function isExecutionMode(value: unknown): value is ExecutionMode {
  return typeof value === 'string' && (EXECUTION_MODES as readonly string[]).includes(value);
}
