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
export type GroupTexts = Partial<Record<GroupName, string>>;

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

/** A secret as its group holds it: the text, or false when this device does not hold it (unknown). */
function secretValue(section: Loose | null, field: string): string | false | null {
  if (section === null) return null;
  const value = section[field];
  return typeof value === 'string' ? value : false;
}

function secretsValue(entry: SyncEntry): unknown {
  return {
    imap: secretValue(isObject(entry.imap) ? entry.imap : {}, 'password'),
    smtp: secretValue(smtpOf(entry) as Loose | null, 'password'),
    resend: secretValue(resendOf(entry), 'apiKey'),
  };
}

/** The JSON text of every group the entry has, in the groups' order. */
export function groupTexts(entry: SyncEntry): GroupTexts {
  const out: GroupTexts = {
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

/** The hash of each group text: FNV-1a, `secrets` through the keyed hash it is given. */
export function hashGroupTexts(texts: GroupTexts, secretsHash: (json: string) => string): GroupHashes {
  const out: GroupHashes = {};
  for (const name of GROUP_NAMES) {
    const json = texts[name];
    if (json === undefined) continue;
    out[name] = name === 'secrets' ? secretsHash(json) : fnv1aHash(json);
  }
  return out;
}

/** The hash of each group of an entry; `secrets` under this installation's hash key, per account. */
export function groupHashes(entry: SyncEntry, hashKey: string): GroupHashes {
  const key = emailKey(entry.email);
  return hashGroupTexts(groupTexts(entry), (json) => keyedSecretHash(hashKey, key, json));
}

/**
 * Whether two entries hold the same settings, passwords included, given their group texts: the same account key,
 * the colour as spelled (the colour group alone would let a change of case pass), and every group both have. The
 * optional groups count only when the other entry has them too; neither the order, the pause state nor the
 * sidebar order is part of it.
 */
export function sameTexts(a: SyncEntry, b: SyncEntry, textsA: GroupTexts, textsB: GroupTexts): boolean {
  if (emailKey(a.email) !== emailKey(b.email) || text(a.color) !== text(b.color)) return false;
  // Only the optional groups can be missing.
  return GROUP_NAMES.every((name) => textsA[name] === undefined || textsB[name] === undefined || textsA[name] === textsB[name]);
}

export function sameEntry(a: SyncEntry, b: SyncEntry): boolean {
  return sameTexts(a, b, groupTexts(a), groupTexts(b));
}
