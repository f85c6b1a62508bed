// What the account forms check before anything is written, and the texts they show.
import { DEFAULT_ACCOUNT_COLOUR, NAMED_COLOURS } from '../avatar';
import { addressPattern } from './recognition';

/** "#5B8DEF" (automatic) first, then the named palette. */
export const ACCOUNT_COLOURS: readonly string[] = [DEFAULT_ACCOUNT_COLOUR, ...NAMED_COLOURS.map((c) => c.colour)];

/** A new account's colour: the first that no account uses. */
export function firstFreeColour(used: readonly (string | null | undefined)[]): string {
  const taken = new Set(used.map((c) => (c ?? '').toLowerCase()));
  return ACCOUNT_COLOURS.find((c) => !taken.has(c.toLowerCase())) ?? DEFAULT_ACCOUNT_COLOUR;
}

export interface SendAsRow {
  email: string;
  displayName: string;
}

export interface AccountFormValues {
  email: string;
  imapHost: string;
  imapPassword: string;
  sendingMode: 'smtp' | 'resend';
  smtpHost: string;
  smtpPassword: string;
  resendApiKey: string;
  resendFromAddress: string;
  sendAs: readonly SendAsRow[];
  oauth: boolean;
}

/** Send-as rows trimmed with the empty ones dropped, or the first fault's text. */
export function checkSendAs(
  accountEmail: string,
  rows: readonly SendAsRow[],
): { rows: SendAsRow[] } | { error: string } {
  const seen = new Set([accountEmail.trim().toLowerCase()]);
  const kept: SendAsRow[] = [];
  for (const row of rows) {
    const email = row.email.trim();
    if (!email) continue;
    if (!addressPattern.test(email)) return { error: `${email} is not an email address.` };
    if (seen.has(email.toLowerCase())) return { error: `${email} is already an address of this account.` };
    seen.add(email.toLowerCase());
    kept.push({ email, displayName: row.displayName });
  }
  return { rows: kept };
}

/** The first failed save check's text, or null when the form may be saved. */
export function saveCheckError(v: AccountFormValues): string | null {
  if (!v.email.trim() || !v.imapHost.trim() || (!v.oauth && !v.imapPassword)) {
    return 'Email, IMAP host and IMAP password are required.';
  }
  if (v.sendingMode === 'smtp' && (!v.smtpHost.trim() || (!v.oauth && !v.smtpPassword))) {
    return 'SMTP host and password are required.';
  }
  if (v.sendingMode === 'resend' && (!v.resendApiKey || !v.resendFromAddress)) {
    return 'Resend API key and from-address are required.';
  }
  const sendAs = checkSendAs(v.email, v.sendAs);
  return 'error' in sendAs ? sendAs.error : null;
}

function counted(n: number, one: string, many: string): string {
  return n === 1 ? one : `${n} ${many}`;
}

const REMOVE_QUESTION = 'Delete this account from Pelory? Remote mailbox is untouched.';

/** The sentence naming the mail that exists only on this computer and goes with its accounts; empty when none. */
export function localMailNote(outbox: number, drafts: number): string {
  const parts: string[] = [];
  if (outbox > 0) parts.push(counted(outbox, '1 message waiting in the Outbox', 'messages waiting in the Outbox'));
  if (drafts > 0) parts.push(counted(drafts, '1 draft', 'drafts'));
  if (!parts.length) return '';
  return ` It also deletes ${parts.join(' and ')}, kept only on this computer.`;
}

/** The removal question, naming what exists only on this computer; null counts when they could not be read. */
export function removalText(counts: { outbox: number; drafts: number } | null): string {
  if (!counts) return `${REMOVE_QUESTION} Its drafts and Outbox messages, kept only on this computer, could not be counted; any it has are deleted too.`;
  return REMOVE_QUESTION + localMailNote(counts.outbox, counts.drafts);
}
