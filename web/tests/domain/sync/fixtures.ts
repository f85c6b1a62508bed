import type { SyncEntry } from '../../../src/domain/sync';

/** This installation's key for the secrets hashes. */
export const HASH_KEY = 'install-key-1';

/** A password account as `collectSyncEntries` would give it. */
export function entry(over: Partial<SyncEntry> = {}): SyncEntry {
  return {
    email: 'ann@example.com',
    displayName: 'Ann',
    color: '#5B8DEF',
    imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: 'ann@example.com', password: 'pw1' },
    sendingMode: 'smtp',
    smtp: { host: 'smtp.example.com', port: 465, security: 'ssl', username: 'ann@example.com', password: 'pw2' },
    sortOrder: 0,
    identities: [],
    addressColors: {},
    paused: false,
    ...over,
  };
}

export function googleEntry(over: Partial<SyncEntry> = {}): SyncEntry {
  const base = entry({ oauth: 'google', ...over });
  base.imap = { ...base.imap, password: '' };
  if (base.smtp) base.smtp = { ...base.smtp, password: '' };
  return base;
}
