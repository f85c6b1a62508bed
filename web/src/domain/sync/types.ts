// The shapes that travel between the devices and the cloud service, and the record both sides last agreed on.
import type { AccountExportEntry } from '../../db/accountsExport';
import type { AddressEntries } from '../addressViews';
import type { SidebarSlot } from '../entryOrder';

export interface SyncEntry extends AccountExportEntry {
  paused: boolean;
  sidebarOrder?: SidebarSlot[];
  sidebarOrderAt?: number;
  addressEntries?: AddressEntries;
}

export type SyncItem = { key: string; entry: SyncEntry; deleted?: undefined } | { key: string; deleted: true };

/** Account key → group name → group hash. */
export type SyncBase = Record<string, Record<string, string>>;

export interface RemotePlan {
  saves: SyncEntry[];
  removals: string[];
  resends: string[];
  orders: { key: string; sortOrder: number }[];
  pauses: { key: string; paused: boolean }[];
  sidebarOrder?: SidebarSlot[];
  sidebarOrderAt?: number;
}

/** The account key: the e-mail trimmed and in lower case. */
export function emailKey(email: unknown): string {
  return typeof email === 'string' ? email.trim().toLowerCase() : '';
}

/** An OAuth sign-in other than Google: such accounts never leave the device and are never overwritten. */
export function isUnsyncedSignIn(oauth: unknown): boolean {
  return oauth !== null && oauth !== undefined && oauth !== 'google';
}

/** The entry of an item as the service sent it, or null for a deletion or an item without an entry. */
export function itemEntry(item: SyncItem): SyncEntry | null {
  if (item.deleted === true) return null;
  const entry = (item as { entry?: unknown }).entry;
  return entry !== null && typeof entry === 'object' && !Array.isArray(entry) ? (entry as SyncEntry) : null;
}
