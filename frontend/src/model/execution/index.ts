export * from './modes';
export * from './types';
export * from './adapters';
export * from './bridge';
