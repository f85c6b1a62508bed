// The per-user start-at-login entry for the running executable.
import { invoke } from './bridge';

export const isEnabled = (): Promise<boolean> => invoke<boolean>('host:autostart|is_enabled');
export const enable = (): Promise<void> => invoke('host:autostart|enable').then(() => undefined);
export const disable = (): Promise<void> => invoke('host:autostart|disable').then(() => undefined);
