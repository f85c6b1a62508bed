// An entry's secrets, slot by slot. A secret this device does not hold is left out of its entry: it is unknown,
// never empty. A sent entry carries the service's copy of such a secret (or "" when no side holds it), and neither
// an unknown nor an empty received secret takes the place of one a device holds; only a change of mode (the section
// goes) or the account's removal drops a stored secret.
import type { SyncEntry } from './types';

export type SecretSlot = 'imap' | 'smtp' | 'resend';
const SLOTS: readonly SecretSlot[] = ['imap', 'smtp', 'resend'];

type Section = Record<string, unknown>;

function sectionOf(entry: SyncEntry, slot: SecretSlot): Section | null {
  const section = (entry as unknown as Record<string, unknown>)[slot];
  return section !== null && typeof section === 'object' && !Array.isArray(section) ? (section as Section) : null;
}

const FIELD: Record<SecretSlot, string> = { imap: 'password', smtp: 'password', resend: 'apiKey' };

/** The slot's secret: a text, undefined when unknown, null when the entry has no such section. */
export function secretOf(entry: SyncEntry, slot: SecretSlot): string | null | undefined {
  const section = sectionOf(entry, slot);
  if (!section) return null;
  const value = section[FIELD[slot]];
  return typeof value === 'string' ? value : undefined;
}

/** A secret worth keeping: a non-empty text. */
function held(value: string | null | undefined): value is string {
  return typeof value === 'string' && value !== '';
}

export function hasUnknownSecret(entry: SyncEntry): boolean {
  return SLOTS.some((slot) => secretOf(entry, slot) === undefined);
}

/**
 * Whether this device cannot tell if it changed the entry's secrets since the agreement: it lost one, or the agreed
 * record has no secrets hash it can check (see `verifiedBase`).
 */
export function secretsUnknown(local: SyncEntry, agreed: { secrets?: string } | undefined): boolean {
  return hasUnknownSecret(local) || (agreed !== undefined && agreed.secrets === undefined);
}

/** The slots of a Google entry's sign-in carry no password, whatever the other side holds. */
function signInSlot(entry: SyncEntry, slot: SecretSlot): boolean {
  return entry.oauth === 'google' && slot !== 'resend';
}

/**
 * Fills each secret of `target`'s sections in place: the first held one of `first` and `second` (where they have the
 * same section), else what `target` has, else (with `writable`) an empty text, else left unknown.
 */
export function fillSecrets(target: SyncEntry, first: SyncEntry | null, second: SyncEntry | null, writable = false): SyncEntry {
  for (const slot of SLOTS) {
    const section = sectionOf(target, slot);
    if (!section || signInSlot(target, slot)) continue;
    const candidates = [first, second].map((e) => (e ? secretOf(e, slot) : null));
    const chosen = candidates.find(held) ?? (typeof section[FIELD[slot]] === 'string' ? (section[FIELD[slot]] as string) : undefined);
    if (chosen !== undefined) section[FIELD[slot]] = chosen;
    else if (writable) section[FIELD[slot]] = '';
    else delete section[FIELD[slot]];
  }
  return target;
}

/** The local entry holds a secret that the remote entry, with the same section, lacks or has empty. */
export function remoteLacksSecrets(local: SyncEntry, remote: SyncEntry): boolean {
  return SLOTS.some(
    (slot) => !signInSlot(local, slot) && held(secretOf(local, slot)) && secretOf(remote, slot) !== null && !held(secretOf(remote, slot)),
  );
}

/**
 * The entry as it is sent: every secret a text, so that a receiver of any release reads the entry's shape. A secret
 * this device does not hold comes from the service's copy, else "" (held nowhere), which no receiver stores.
 */
export function sendableEntry(local: SyncEntry, remote: SyncEntry | null): SyncEntry {
  if (!hasUnknownSecret(local)) return local;
  return fillSecrets(structuredClone(local), local, remote, true);
}
