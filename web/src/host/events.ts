// Events the back end pushes to the page.
import { listen, type UnlistenFn } from './bridge';
import type { NotificationExtra } from '../types/ipc';

export const IMAP_UPDATE = 'imap-update';
export const NOTIFICATION_OPEN = 'notification-open';

/** A watched folder changed (`folder` is the path given to `imap_idle_start`). */
export interface ImapUpdate {
  accountId: number;
  folder: string;
}

export const onImapUpdate = (handler: (update: ImapUpdate) => void): Promise<UnlistenFn> =>
  listen<ImapUpdate>(IMAP_UPDATE, handler);

/** The payload is the clicked notification's extra, an empty object when it had none. */
export const onNotificationOpen = (
  handler: (extra: Partial<NotificationExtra> & Record<string, unknown>) => void,
): Promise<UnlistenFn> => listen(NOTIFICATION_OPEN, handler);

export { listen };
export type { UnlistenFn };
