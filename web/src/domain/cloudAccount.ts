// The Pelory account as the page reads it from the service and from its settings rows, and the texts of its
// confirmations.
import { isPlainObject } from '../db/settings';

export interface CloudUser {
  id: string;
  email: string;
  providers: string[];
  sync: boolean;
}

export interface CloudInfo {
  web: { apple: boolean; google: boolean };
  email: boolean;
}

/** The settings rows of the cloud account and its sync, read together at start. */
export const CLOUD_KEYS = {
  user: 'cloud.user',
  lastUser: 'cloud.lastUser',
  version: 'cloud.version',
  pending: 'cloud.pending',
  edited: 'cloud.edited',
  base: 'cloud.base',
  sidebarSentAt: 'cloud.sidebarSentAt',
  orderShared: 'cloud.orderShared',
  pauseShared: 'cloud.pauseShared',
  signInsShared: 'cloud.signInsShared',
  placesShared: 'cloud.placesShared',
  entriesShared: 'cloud.entriesShared',
} as const;

/** A user as the service answers it; null when the value has no text id. */
export function readCloudUser(value: unknown): CloudUser | null {
  if (!isPlainObject(value) || typeof value.id !== 'string' || value.id === '') return null;
  const providers = Array.isArray(value.providers) ? value.providers.filter((p): p is string => typeof p === 'string') : [];
  return {
    id: value.id,
    email: typeof value.email === 'string' ? value.email : '',
    providers,
    sync: value.sync === true,
  };
}

export function readCloudInfo(value: unknown): CloudInfo | null {
  if (!isPlainObject(value)) return null;
  const web = isPlainObject(value.web) ? value.web : {};
  return { web: { apple: web.apple === true, google: web.google === true }, email: value.email === true };
}

const PROVIDER_NAMES: Record<string, string> = { apple: 'Apple', google: 'Google', email: 'email' };

/** "ann@example.com with Apple, email", or just the address when the user has no providers. */
export function signedInHint(user: CloudUser): string {
  if (user.providers.length === 0) return user.email;
  return `${user.email} with ${user.providers.map((p) => PROVIDER_NAMES[p] ?? p).join(', ')}`;
}

export interface Confirmation {
  title: string;
  message: string;
  confirm: string;
}

/** Asked before a sign-in as another user removes the accounts the last user brought; `note` is the mail sentence. */
export function switchUserConfirmation(email: string, note: string): Confirmation {
  return {
    title: 'Sign in as a different Pelory user?',
    message:
      'The mail accounts on this computer came from another Pelory account. ' +
      `Signing in as ${email} removes them from this computer.${note}`,
    confirm: 'Sign in',
  };
}

function microsoftSentence(count: number): string {
  if (count === 0) return '';
  if (count === 1) return ' Your Microsoft account does not travel with it, so you add it again.';
  return ' Your Microsoft accounts do not travel with it, so you add them again.';
}

export function signOutConfirmation(microsoftAccounts: number, note: string): Confirmation {
  return {
    title: 'Sign out of Pelory?',
    message:
      'Your mail accounts leave this computer. Your Pelory account keeps them, and they come back when you sign in.' +
      microsoftSentence(microsoftAccounts) +
      note,
    confirm: 'Sign out',
  };
}

export function deleteConfirmation(note: string): Confirmation {
  return {
    title: 'Delete your Pelory account?',
    message:
      'Everything kept for it on the server is deleted, and your mail accounts leave this computer. ' +
      'Your mail stays with your mail providers.' +
      note,
    confirm: 'Delete account',
  };
}

/** "Last synced at 09:41." in the user's locale. */
export function lastSyncedText(at: number): string {
  const time = new Date(at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return `Last synced at ${time}.`;
}
