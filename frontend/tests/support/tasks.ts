// A task as the core sends it in a monitor update.
export const coreTask = (over: Record<string, unknown> = {}) => ({
  tool: 'claude',
  name: 'task',
  status: 'running',
  description: null,
  filesAffected: 0,
  activeSessions: 1,
  errorMessage: null,
  ...over,
});
