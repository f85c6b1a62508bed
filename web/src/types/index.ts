export type * from './ipc';
