// Running intervention actions and writing their outcome back onto tasks and interventions.
export * from './texts';
export * from './rules';
export * from './writeback';
export * from './completion';
export * from './operations';
export * from './relay';
