// Runs with the pages' Vitest (frontend/node_modules); no imports, so nothing to resolve here.
export default {
  test: {
    globals: true,
    environment: 'node',
    include: ['*.test.ts'],
  },
};
