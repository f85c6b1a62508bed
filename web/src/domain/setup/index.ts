export * from './presets';
export * from './recognition';
export * from './accountChecks';
