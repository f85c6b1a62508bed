import { invoke } from './bridge';

/** "linux" on this build. */
export const platform = (): Promise<string> => invoke<string>('host:os|platform');
