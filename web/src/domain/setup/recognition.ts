// Which provider an address, a domain, its mail exchangers or an IMAP host belong to, and which
// server settings an address gets from the tables or from a discovery answer.
import type { DiscoveredServer, DiscoveryResult, ProviderDescriptions } from '../../types/ipc';
import {
  fallbackPreset,
  microsoftImapHosts,
  mxSuffixes,
  presetForAddress,
  providerDomains,
  providerPreset,
  type GuidedProviderId,
  type ProviderKey,
  type ServerPreset,
  type ServerSettings,
} from './presets';

export interface DomainRecognition {
  domain: string;
  host: ProviderKey | null;
  preset: ServerPreset | null;
}

export const addressPattern = /^[^\s@<>,;]+@[^\s@<>,;]+\.[^\s@<>,;]+$/;

export function addressDomain(text: string): string | null {
  const trimmed = text.trim();
  if (!addressPattern.test(trimmed)) return null;
  const domain = trimmed.slice(trimmed.lastIndexOf('@') + 1).toLowerCase();
  return domain.endsWith('.') ? domain.slice(0, -1) : domain;
}

const REGIONAL_YAHOO = /^yahoo(\.[a-z]{2,3}){1,2}$/;
const REGIONAL_MICROSOFT = /^(outlook|hotmail|live)(\.[a-z]{2,3}){1,2}$/;

export function providerForDomain(domain: string): ProviderKey | null {
  const d = domain.toLowerCase();
  if (Object.hasOwn(providerDomains, d)) return providerDomains[d];
  if (REGIONAL_YAHOO.test(d)) return 'yahoo';
  if (REGIONAL_MICROSOFT.test(d)) return 'microsoft';
  return null;
}

/** Only the best exchange counts. */
export function providerForMx(mx: readonly string[]): ProviderKey | null {
  let first = (mx[0] ?? '').trim().toLowerCase();
  if (first.endsWith('.')) first = first.slice(0, -1);
  if (!first) return null;
  const hit = mxSuffixes.find(([suffix]) => first === suffix || first.endsWith(`.${suffix}`));
  return hit ? hit[1] : null;
}

// A server that would take the password in the clear is not taken from discovery: the user
// never typed that host, and can still choose "None (plain)" by hand.
function usable(server: DiscoveredServer | null | undefined): DiscoveredServer | null {
  return server && server.security !== 'none' ? server : null;
}

function settingsOf(found: DiscoveredServer | null, fallback: ServerSettings): ServerSettings {
  if (!found) return fallback;
  const settings: ServerSettings = { host: found.host, port: found.port, security: found.security };
  if (found.username) settings.username = found.username;
  return settings;
}

/** A hosted provider by MX wins; otherwise autoconfig outranks SRV for each direction. */
export function interpretDiscovery(domain: string, result: DiscoveryResult): DomainRecognition {
  const host = providerForMx(result.mx);
  if (host) return { domain, host, preset: null };
  const imap = usable(result.autoconfig?.imap) ?? usable(result.srv?.imap);
  const smtp = usable(result.autoconfig?.smtp) ?? usable(result.srv?.smtp);
  if (!imap && !smtp) return { domain, host: null, preset: null };
  const fallback = fallbackPreset(domain);
  return {
    domain,
    host: null,
    preset: { name: domain, imap: settingsOf(imap, fallback.imap), smtp: settingsOf(smtp, fallback.smtp) },
  };
}

export function resolvePreset(email: string, recognition: DomainRecognition | null): ServerPreset | null {
  const domain = addressDomain(email);
  if (recognition && domain !== null && recognition.domain === domain) {
    if (recognition.host) return providerPreset(recognition.host);
    if (recognition.preset) return recognition.preset;
  }
  return presetForAddress(email);
}

export function fillPlaceholders(template: string | null | undefined, email: string): string {
  if (!template) return email;
  const address = email.trim();
  const at = address.lastIndexOf('@');
  const local = at < 0 ? '' : address.slice(0, at);
  const domain = at < 0 ? address : address.slice(at + 1);
  return template
    .replaceAll('%EMAILADDRESS%', address)
    .replaceAll('%EMAILLOCALPART%', local)
    .replaceAll('%EMAILDOMAIN%', domain);
}

export function providerAdmits(descriptions: Partial<ProviderDescriptions>, key: string, email: string): boolean {
  const entry = (descriptions as Record<string, { domains: string[] } | undefined>)[key];
  const domain = addressDomain(email);
  if (!entry || domain === null) return false;
  return entry.domains.length === 0 || entry.domains.includes(domain);
}

export type GuidedRoute = 'password' | 'browser';

/**
 * How the guided set-up signs in: Google through the browser when its description admits the address (an empty
 * domain list admits every one), else with an app password; null for Google while the descriptions are unknown.
 */
export function guidedRoute(provider: GuidedProviderId, descriptions: Partial<ProviderDescriptions> | null, email: string): GuidedRoute | null {
  if (provider !== 'google') return 'password';
  if (!descriptions) return null;
  const google = descriptions.google;
  return google && (google.domains.length === 0 || providerAdmits(descriptions, 'google', email)) ? 'browser' : 'password';
}

/** The text after the last at sign as typed, for the auto-fill button. */
export function domainLabel(email: string): string {
  const at = email.lastIndexOf('@');
  return at < 0 ? 'provider' : email.slice(at + 1);
}

export function isAtMicrosoft(email: string, imapHost: string): boolean {
  const domain = addressDomain(email);
  if (domain !== null && providerForDomain(domain) === 'microsoft') return true;
  return microsoftImapHosts.includes(imapHost.trim().toLowerCase());
}

/**
 * The OAuth sign-in a password account may switch to: Google only for a mailbox known to be at Google (its domain or
 * its IMAP host), Microsoft for one at Microsoft; each only when the provider admits the address.
 */
export function offeredSignIn(
  descriptions: Partial<ProviderDescriptions>,
  email: string,
  imapHost: string,
): 'google' | 'microsoft' | null {
  const domain = addressDomain(email);
  const host = imapHost.trim().toLowerCase();
  const atGoogle = (domain !== null && providerForDomain(domain) === 'google') || host === providerPreset('google').imap.host;
  if (atGoogle && providerAdmits(descriptions, 'google', email)) return 'google';
  if (isAtMicrosoft(email, imapHost) && providerAdmits(descriptions, 'microsoft', email)) return 'microsoft';
  return null;
}
