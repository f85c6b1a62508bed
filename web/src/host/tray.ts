import { invoke } from './bridge';

/** Whether the tray icon is shown somewhere (a panel or a system tray), so that a hidden window can come back. */
export const shown = (): Promise<boolean> => invoke<boolean>('host:tray|shown');
