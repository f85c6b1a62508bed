export * from './presets';
export * from './recognition';
export * from './accountChecks';
export * from './newAccount';
export * from './sidebarChoices';
