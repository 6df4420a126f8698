// The page's task model: records, identity, normalisation and arbitration.
export * from './types';
export * from './ranks';
export * from './identity';
export * from './predicates';
export * from './arbitration';
export * from './normalize';
export * from './writeback';
export { dedupeTexts, firstText, isRecord, trimmedText } from './text';
