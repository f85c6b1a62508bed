// What the unsubscribe bar does for a message's List-Unsubscribe data.
import type { UnsubscribeInfo } from '../../types/ipc';

export type UnsubscribeRoute = { kind: 'oneClick'; url: string } | { kind: 'mailto'; target: string } | { kind: 'browser'; url: string };

const isHttps = (url: string) => url.toLowerCase().startsWith('https://');

/** One-click posts only to https; an http target with one-click goes on as without it. */
export function unsubscribeRoute(info: UnsubscribeInfo): UnsubscribeRoute | null {
  if (info.oneClick && info.http && isHttps(info.http)) return { kind: 'oneClick', url: info.http };
  if (info.mailto) return { kind: 'mailto', target: info.mailto };
  if (info.http) return { kind: 'browser', url: info.http };
  return null;
}

export function unsubscribeLabel(info: UnsubscribeInfo, running: boolean): string {
  if (running) return 'Unsubscribing…';
  if (info.oneClick && !(info.http && !isHttps(info.http))) return 'Unsubscribe';
  return info.mailto ? 'Unsubscribe by email' : 'Unsubscribe in browser';
}

/** Addresses in an address text: runs around an at sign, without blanks, angle brackets, commas, semicolons or quotes. */
export function addressesIn(text: string): string[] {
  return (text.toLowerCase().match(/[^\s<>,;"']+@[^\s<>,;"']+/g) ?? []);
}

/**
 * The From of an unsubscribe mail: none when the account's own address received the message, else the
 * first identity (preferred first) that did, else the preferred identity, else none.
 */
export function unsubscribeFrom(
  ownEmail: string,
  identities: readonly string[],
  preferred: string | null,
  addressText: string | null,
): string | null {
  if (identities.length === 0) return null;
  const found = new Set(addressesIn(addressText ?? ''));
  if (found.has(ownEmail.trim().toLowerCase())) return null;
  const ordered = preferred ? [preferred, ...identities.filter((i) => i !== preferred)] : [...identities];
  return ordered.find((i) => found.has(i.trim().toLowerCase())) ?? preferred;
}

export function unsubscribeBodyHtml(body: string): string {
  return `<p>${body.replace(/</g, '&lt;')}</p>`;
}
