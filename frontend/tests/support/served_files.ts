// The page origin's files for tests that mock the same-origin reader with this module: a test
// puts JSON values under their paths; any other path fails like a missing file.
export const files = new Map<string, unknown>();

export async function readJson(path: string): Promise<unknown> {
  const v = files.get(path);
  if (v === undefined) throw new Error(`${path}: status 404`);
  return structuredClone(v);
}
