// The neighbours the mail list store calls back into: the notices, the new-mail announcement, the
// rules and the reader's body cache. Bound once at start (they import the store themselves).
import type { MessageSummary, NotificationExtra } from '../types/ipc';

export type NoticeKind = 'info' | 'success' | 'error';

export interface MailListWiring {
  notice(kind: NoticeKind, text: string): void;
  notifyNewMail(
    subject: string,
    from: string,
    count: number,
    label: string | null,
    extra: NotificationExtra | null,
  ): void | Promise<void>;
  notificationLabel(accountId: number, folderId: number, summaries: readonly MessageSummary[]): string | null;
  runRules(accountId: number, folderId: number, folderPath: string, summaries: MessageSummary[]): Promise<void>;
  /** Drops the reader's cached bodies of one folder. */
  clearBodies(accountId: number, folderPath: string): void;
}

const unbound: MailListWiring = {
  notice: (kind, text) => (kind === 'error' ? console.warn(text) : console.info(text)),
  notifyNewMail: () => {},
  notificationLabel: () => null,
  runRules: async () => {},
  clearBodies: () => {},
};

let current: MailListWiring = unbound;

export function mailListWiring(): MailListWiring {
  return current;
}

/** Binds the given neighbours; the others keep their present binding. */
export function wireMailList(parts: Partial<MailListWiring>): void {
  current = { ...current, ...parts };
}

export function resetMailListWiring(): void {
  current = unbound;
}
