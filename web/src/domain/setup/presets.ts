// Server settings of the large mail providers, from each provider's own set-up documentation.
import type { Security } from '../../types/ipc';
import { builtServers } from './builtServers';

export interface ServerSettings {
  host: string;
  port: number;
  security: Security;
  /** Present only when discovery gave one; may hold autoconfig placeholders. */
  username?: string;
}

export interface ServerPreset {
  name: string;
  imap: ServerSettings;
  smtp: ServerSettings;
}

export type ProviderKey = 'google' | 'microsoft' | 'icloud' | 'yahoo';
export type GuidedProviderId = 'google' | 'icloud' | 'yahoo';

const server = (host: string, port: number, security: Security): ServerSettings => ({ host, port, security });

const GOOGLE = builtServers('google', { imap: server('imap.gmail.com', 993, 'ssl'), smtp: server('smtp.gmail.com', 465, 'ssl') });
const MICROSOFT = builtServers('microsoft', {
  imap: server('outlook.office365.com', 993, 'ssl'),
  smtp: server('smtp.office365.com', 587, 'starttls'),
});
const YAHOO = { imap: server('imap.mail.yahoo.com', 993, 'ssl'), smtp: server('smtp.mail.yahoo.com', 465, 'ssl') };
const ICLOUD = { imap: server('imap.mail.me.com', 993, 'ssl'), smtp: server('smtp.mail.me.com', 587, 'starttls') };

/** Keyed by the provider's main public mail domain. */
export const providerPresets: Readonly<Record<string, ServerPreset>> = {
  'gmail.com': { name: 'Gmail', ...GOOGLE },
  'outlook.com': { name: 'Outlook', ...MICROSOFT },
  'hotmail.com': { name: 'Hotmail', ...MICROSOFT },
  'yahoo.com': { name: 'Yahoo', ...YAHOO },
  'icloud.com': { name: 'iCloud', ...ICLOUD },
  'fastmail.com': {
    name: 'FastMail',
    imap: server('imap.fastmail.com', 993, 'ssl'),
    smtp: server('smtp.fastmail.com', 465, 'ssl'),
  },
  'zoho.com': { name: 'Zoho', imap: server('imap.zoho.com', 993, 'ssl'), smtp: server('smtp.zoho.com', 465, 'ssl') },
  'aol.com': { name: 'AOL', imap: server('imap.aol.com', 993, 'ssl'), smtp: server('smtp.aol.com', 465, 'ssl') },
  'gmx.com': { name: 'GMX', imap: server('imap.gmx.com', 993, 'ssl'), smtp: server('mail.gmx.com', 587, 'starttls') },
};

// Presets are values the forms compare by identity: the same domain or key always gives the same object,
// so an effect that reads one runs again only when the preset itself changes.
const guesses = new Map<string, ServerPreset>();

/** The guess for any other domain. */
export function fallbackPreset(domain: string): ServerPreset {
  let preset = guesses.get(domain);
  if (!preset) {
    preset = { name: domain, imap: server(`mail.${domain}`, 993, 'ssl'), smtp: server(`mail.${domain}`, 465, 'ssl') };
    guesses.set(domain, preset);
  }
  return preset;
}

export const providerDomains: Readonly<Record<string, ProviderKey>> = {
  'gmail.com': 'google',
  'googlemail.com': 'google',
  'icloud.com': 'icloud',
  'me.com': 'icloud',
  'mac.com': 'icloud',
  'yahoo.com': 'yahoo',
  'ymail.com': 'yahoo',
  'rocketmail.com': 'yahoo',
  'outlook.com': 'microsoft',
  'hotmail.com': 'microsoft',
  'live.com': 'microsoft',
  'msn.com': 'microsoft',
};

const appleDomains = Object.keys(providerDomains).filter((d) => providerDomains[d] === 'icloud');

export interface GuidedProvider {
  id: GuidedProviderId;
  name: string;
  line: string;
  imap: ServerSettings;
  smtp: ServerSettings;
}

export const guidedProviders: readonly GuidedProvider[] = [
  { id: 'google', name: 'Google', line: 'Gmail and Google Workspace', ...GOOGLE },
  { id: 'icloud', name: 'iCloud', line: `${appleDomains[0]}, ${appleDomains[1]} and ${appleDomains[2]}`, ...ICLOUD },
  { id: 'yahoo', name: 'Yahoo', line: 'Yahoo Mail', ...YAHOO },
];

/** Host-name suffixes of the providers' mail exchangers, in the order they are tried. */
export const mxSuffixes: readonly (readonly [string, ProviderKey])[] = [
  ['google.com', 'google'],
  ['googlemail.com', 'google'],
  ['mail.protection.outlook.com', 'microsoft'],
  ['mail.icloud.com', 'icloud'],
  ['yahoodns.net', 'yahoo'],
];

/** Microsoft 365's IMAP host and the Outlook service's earlier one. */
export const microsoftImapHosts: readonly string[] = [MICROSOFT.imap.host, 'imap-mail.outlook.com'];

const MICROSOFT_PRESET: ServerPreset = { ...providerPresets['outlook.com'], name: 'Microsoft' };
const GUIDED_PRESETS = new Map<string, ServerPreset>(guidedProviders.map((p) => [p.id, { name: p.name, imap: p.imap, smtp: p.smtp }]));

/** Microsoft gives the Outlook servers; any other key its guided provider, an unknown one Google's. */
export function providerPreset(key: string): ServerPreset {
  if (key === 'microsoft') return MICROSOFT_PRESET;
  return GUIDED_PRESETS.get(key) ?? GUIDED_PRESETS.get('google')!;
}

/** The servers an OAuth account uses; the forms put the address in as user name. */
export function oauthServerPreset(key: string): { imap: ServerSettings; smtp: ServerSettings } {
  const { imap, smtp } = providerPreset(key);
  return { imap: server(imap.host, imap.port, imap.security), smtp: server(smtp.host, smtp.port, smtp.security) };
}

export function presetForAddress(email: string): ServerPreset | null {
  const at = email.lastIndexOf('@');
  if (at < 0) return null;
  const domain = email.slice(at + 1).toLowerCase();
  return providerPresets[domain] ?? fallbackPreset(domain);
}
