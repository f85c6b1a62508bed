// What the mail list store reads of its neighbours: the accounts store, the notices, the new-mail
// announcement, the rules and the reader's body cache. The shell binds the real ones once at start.
import type { MessageSummary, NotificationExtra } from '../types/ipc';

export interface ListViewFilter {
  key: string;
  field: 'recipients' | 'sender';
  only: string | null;
  exclude: string[];
}

export interface ListFolder {
  id: number;
  accountId: number;
  name: string;
  path: string;
  specialUse?: string;
  unreadCount?: number;
}

export interface ListMessageAddresses {
  from: string | null;
  to: string[];
  cc: string[];
}

export interface MailListAccounts {
  viewFilter(accountId: number, folderId: number): ListViewFilter | null;
  folders(): readonly ListFolder[];
  adjustFolderUnread(folderId: number, delta: number): void;
  matchesViewFilter(filter: ListViewFilter, message: ListMessageAddresses): boolean;
}

export type NoticeKind = 'info' | 'success' | 'error';

export interface MailListWiring {
  accounts: MailListAccounts;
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
  accounts: {
    viewFilter: () => null,
    folders: () => [],
    adjustFolderUnread: () => {},
    matchesViewFilter: () => true,
  },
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
