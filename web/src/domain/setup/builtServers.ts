// The OAuth providers' mail servers as this build's settings name them, so that an account the page writes after a
// browser sign-in names exactly the hosts the back end accepts its sign-in for. Vite puts the values in at build
// time (vite.config.ts); a page built without them keeps the published servers.
import type { ServerSettings } from './presets';

interface BuiltServers {
  imapHost: string;
  imapPort: number;
  smtpHost: string;
  smtpPort: number;
}

declare const __PELORY_PAGE_SETTINGS__: Record<'google' | 'microsoft', BuiltServers> | null;

export function builtServers(key: 'google' | 'microsoft', fallback: { imap: ServerSettings; smtp: ServerSettings }) {
  const built = __PELORY_PAGE_SETTINGS__?.[key];
  if (!built) return fallback;
  return {
    imap: { ...fallback.imap, host: built.imapHost, port: built.imapPort },
    smtp: { ...fallback.smtp, host: built.smtpHost, port: built.smtpPort },
  };
}
