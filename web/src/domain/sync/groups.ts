// Field groups, the unit of merging. Each group's JSON is built from fresh objects in a fixed key order, never by
// re-serialising what the service sent, so the same settings give the same text (and hash) on every device.
import { normaliseAddressColors } from '../../db/colors';
import { codeUnitOrder, readAddressEntries, type AddressEntries } from '../addressViews';
import { fnv1aHash, keyedSecretHash } from './hash';
import { emailKey, type SyncEntry } from './types';

export const GROUP_NAMES = [
  'displayName',
  'color',
  'signature',
  'servers',
  'secrets',
  'identities',
  'addressColors',
  'addressEntries',
] as const;
export type GroupName = (typeof GROUP_NAMES)[number];
export type GroupHashes = Partial<Record<GroupName, string>>;

type Loose = Record<string, unknown>;

function isObject(value: unknown): value is Loose {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function trimmed(value: unknown): string {
  return text(value).trim();
}

interface ServerForm {
  host: string;
  port: number;
  security: unknown;
  username: string;
}

function serverForm(server: unknown, accountEmail: unknown): ServerForm {
  const s = isObject(server) ? server : {};
  const key = emailKey(accountEmail);
  const username = text(s.username);
  return {
    host: trimmed(s.host).toLowerCase(),
    port: Number(s.port),
    security: s.security ?? null,
    username: username === '' || emailKey(username) === key ? key : username,
  };
}

function smtpOf(entry: SyncEntry): unknown {
  return entry.sendingMode === 'smtp' && isObject(entry.smtp) ? entry.smtp : null;
}

function resendOf(entry: SyncEntry): Loose | null {
  return entry.sendingMode === 'resend' && isObject(entry.resend) ? entry.resend : null;
}

function password(server: unknown): string {
  return isObject(server) ? text(server.password) : '';
}

function identitiesValue(entry: SyncEntry): unknown[] | null {
  if (!Array.isArray(entry.identities)) return null;
  return entry.identities.map((raw) => {
    const identity: Loose = isObject(raw) ? raw : {};
    return {
      email: emailKey(identity.email),
      displayName: trimmed(identity.displayName),
      signatureHtml: trimmed(identity.signatureHtml),
    };
  });
}

function addressColorsValue(entry: SyncEntry): unknown {
  return isObject(entry.addressColors) ? normaliseAddressColors(entry.addressColors) : null;
}

/** The valid address entries of an entry, or null; `readAddressEntries` decides what is valid. */
export function validAddressEntries(entry: SyncEntry): AddressEntries | null {
  return entry.addressEntries === undefined ? null : readAddressEntries(entry.addressEntries);
}

function addressEntriesValue(entry: SyncEntry): unknown {
  const entries = validAddressEntries(entry);
  if (!entries) return null;
  // Names sorted by code units, not by the device's locale, so every device hashes them alike.
  const names: Record<string, string> = {};
  for (const address of Object.keys(entries.names).sort(codeUnitOrder)) names[address] = entries.names[address];
  return { perAddress: entries.perAddress, hidden: [...entries.hidden].sort(codeUnitOrder), names };
}

function serversValue(entry: SyncEntry): unknown {
  const smtp = smtpOf(entry);
  const resend = resendOf(entry);
  return {
    imap: serverForm(entry.imap, entry.email),
    sendingMode: entry.sendingMode ?? null,
    smtp: smtp === null ? null : serverForm(smtp, entry.email),
    resend: resend === null ? null : { fromAddress: text(resend.fromAddress) },
    oauth: entry.oauth ?? null,
  };
}

function secretsValue(entry: SyncEntry): unknown {
  const smtp = smtpOf(entry);
  const resend = resendOf(entry);
  return {
    imap: password(entry.imap),
    smtp: smtp === null ? null : password(smtp),
    resend: resend === null ? null : text(resend.apiKey),
  };
}

/** The JSON text of every group the entry has, in the groups' order. */
export function groupTexts(entry: SyncEntry): Partial<Record<GroupName, string>> {
  const out: Partial<Record<GroupName, string>> = {
    displayName: JSON.stringify(text(entry.displayName)),
    color: JSON.stringify(trimmed(entry.color).toUpperCase()),
    signature: JSON.stringify(trimmed(entry.signatureHtml)),
    servers: JSON.stringify(serversValue(entry)),
    secrets: JSON.stringify(secretsValue(entry)),
  };
  const identities = identitiesValue(entry);
  if (identities !== null) out.identities = JSON.stringify(identities);
  const colours = addressColorsValue(entry);
  if (colours !== null) out.addressColors = JSON.stringify(colours);
  const entries = addressEntriesValue(entry);
  if (entries !== null) out.addressEntries = JSON.stringify(entries);
  return out;
}

/** The hash of each group of an entry; `secrets` keyed by the cloud user and the account. */
export function groupHashes(entry: SyncEntry, userId: string): GroupHashes {
  const texts = groupTexts(entry);
  const out: GroupHashes = {};
  for (const name of GROUP_NAMES) {
    const json = texts[name];
    if (json === undefined) continue;
    out[name] = name === 'secrets' ? keyedSecretHash(userId, emailKey(entry.email), json) : fnv1aHash(json);
  }
  return out;
}

function serverWithPassword(server: unknown, accountEmail: unknown): unknown {
  return { ...serverForm(server, accountEmail), password: password(server) };
}

/**
 * The text two entries are compared by, passwords included. The three optional groups count only when the other
 * entry has them too. Neither the order, the pause state nor the sidebar order is part of it.
 */
export function comparableEntry(entry: SyncEntry, other: SyncEntry): string {
  const smtp = smtpOf(entry);
  const resend = resendOf(entry);
  const form: Loose = {
    email: emailKey(entry.email),
    displayName: text(entry.displayName),
    color: text(entry.color),
    imap: serverWithPassword(entry.imap, entry.email),
    sendingMode: entry.sendingMode ?? null,
    smtp: smtp === null ? null : serverWithPassword(smtp, entry.email),
    resend: resend === null ? null : { apiKey: text(resend.apiKey), fromAddress: text(resend.fromAddress) },
    signatureHtml: trimmed(entry.signatureHtml),
    oauth: entry.oauth ?? null,
  };
  const optional: [string, (e: SyncEntry) => unknown][] = [
    ['identities', identitiesValue],
    ['addressColors', addressColorsValue],
    ['addressEntries', addressEntriesValue],
  ];
  for (const [name, valueOf] of optional) {
    const mine = valueOf(entry);
    if (mine !== null && valueOf(other) !== null) form[name] = mine;
  }
  return JSON.stringify(form);
}

export function sameEntry(a: SyncEntry, b: SyncEntry): boolean {
  return comparableEntry(a, b) === comparableEntry(b, a);
}
