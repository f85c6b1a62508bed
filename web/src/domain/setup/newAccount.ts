// The account row a guided set-up or a browser sign-in writes.
import type { AccountInput } from '../../db/accounts';
import { firstFreeColour } from './accountChecks';
import { providerPreset } from './presets';
import { addressDomain } from './recognition';

export interface NewAccountRequest {
  provider: string;
  email: string;
  displayName: string;
  usedColours: readonly (string | null | undefined)[];
  /** The app password; empty after a browser sign-in. */
  password: string;
  oauth?: { provider: 'google' | 'microsoft'; handle: string } | null;
}

/** The text before the last at sign (empty when it comes first). */
export function localPartOf(email: string): string {
  const at = email.lastIndexOf('@');
  return at <= 0 ? '' : email.slice(0, at);
}

export function newAccountInput(r: NewAccountRequest): AccountInput {
  const email = r.email.trim();
  const { imap, smtp } = providerPreset(r.provider);
  const server = (s: typeof imap) => ({ host: s.host, port: s.port, security: s.security, username: email, password: r.password });
  return {
    email,
    displayName: r.displayName.trim() || localPartOf(email),
    color: firstFreeColour(r.usedColours),
    imap: server(imap),
    sendingMode: 'smtp',
    smtp: server(smtp),
    signatureHtml: '',
    oauth: r.oauth ?? null,
  };
}

/** The first fault of a guided or sign-in submit, before any network call. */
export function newAddressError(email: string, providerName: string, existing: readonly { email: string }[]): string | null {
  const address = email.trim();
  if (addressDomain(address) === null) return `Enter your ${providerName} email address.`;
  if (existing.some((a) => a.email.toLowerCase() === address.toLowerCase())) return `${address} is already in Pelory.`;
  return null;
}
