// The road from a finished message to the back end's sending commands and back: the steps that
// the composer's immediate send and the Outbox share, and what each does after the send.
import { getAccount, type AccountRow } from '../db/accountRows';
import { loadAccountSecrets } from '../db/secrets';
import { listIdentities } from '../db/identities';
import { accountImapConfig, accountSmtpConfig } from '../db/accountRows';
import { insertSentLog, type SentLogEntry } from '../db/sentLog';
import { parseAddress, recordContactInteraction } from '../db/contacts';
import { deleteDraft } from '../db/drafts';
import { ipcClient } from '../ipc/ipcClient';
import {
  formatMailbox,
  resolveSendAs,
  serverKeepsSentCopy,
  type ComposeMode,
  type ScheduledSendPayload,
} from '../domain/compose';
import type { OutgoingMessage, SaveToSent, SendResult } from '../types';
import { sentFolderPath } from './composeAccounts';

export interface SendContext {
  accountId: number;
  mode: ComposeMode;
  replyUid: number | null;
  draftId: number | null;
  /** A queued message's key, the same on every attempt; an API that knows it takes the message once. */
  idempotencyKey?: string | null;
}

export interface SentMessage {
  result: SendResult;
  /** The formatted From of the account or identity, as the sent log keeps it. */
  from: string;
}

/** A read of the local database failed before anything reached the server: nothing was sent. */
export class LocalReadError extends Error {
  constructor(cause: unknown) {
    super(String(cause), { cause });
  }
  override toString(): string {
    return String(this.cause);
  }
}

const localRead = <T>(read: Promise<T>): Promise<T> =>
  read.catch((e: unknown) => {
    throw new LocalReadError(e);
  });

function saveToSentFor(account: AccountRow, imap: ReturnType<typeof accountImapConfig>): SaveToSent {
  const folder = sentFolderPath(account.id);
  return folder !== null && !serverKeepsSentCopy(account) ? { imap, folder } : null;
}

/** Steps 1–7: account, secrets, send-as, From, message, Sent copy and the command. */
export async function sendOutgoing(
  accountId: number,
  content: ScheduledSendPayload,
  missingAccount: string,
  idempotencyKey: string | null = null,
): Promise<SentMessage> {
  const account = await localRead(getAccount(accountId));
  if (!account) throw new Error(missingAccount);
  const secrets = await loadAccountSecrets(accountId);
  const identity = (content.from ?? '').trim()
    ? resolveSendAs(account.email, await localRead(listIdentities(accountId)), content.from ?? null)
    : null;
  const from = identity
    ? formatMailbox(identity.display_name?.trim() || account.display_name, identity.email)
    : formatMailbox(account.display_name, account.email);
  const message: OutgoingMessage = {
    from,
    to: content.to,
    cc: content.cc,
    bcc: content.bcc,
    subject: content.subject,
    html: content.html,
    text: content.text,
    attachments: content.attachments,
  };
  const saveToSent = saveToSentFor(account, accountImapConfig(account, secrets));
  let result: SendResult;
  if (account.smtp_mode === 'resend') {
    const key = secrets.resendApiKey ?? '';
    if (!key) throw new Error('Resend API key is missing');
    const sender = !identity && account.resend_from_address !== null ? account.resend_from_address : from;
    result = await ipcClient.resendSend(key, { ...message, from: sender }, saveToSent, idempotencyKey);
  } else {
    if (!account.smtp_host || !account.smtp_port || !account.smtp_security) {
      throw new Error('SMTP configuration is incomplete');
    }
    if (!secrets.smtpPassword) throw new Error('SMTP password is missing');
    result = await ipcClient.smtpSend(accountSmtpConfig(account, secrets), message, saveToSent);
  }
  return { result, from };
}

export function sentLogEntry(
  ctx: SendContext,
  content: ScheduledSendPayload,
  sent: SentMessage,
  logged: { html: string; attachmentsJson: string | null },
): SentLogEntry {
  const orNull = (text: string) => (text === '' ? null : text);
  return {
    accountId: ctx.accountId,
    providerMessageId: sent.result.messageId ?? null,
    mode: ctx.mode,
    replyUid: ctx.replyUid,
    fromAddress: sent.from,
    toAddresses: content.to.join(', '),
    ccAddresses: orNull(content.cc.join(', ')),
    bccAddresses: orNull(content.bcc.join(', ')),
    subject: orNull(content.subject),
    htmlBody: orNull(logged.html),
    textBody: orNull(content.text),
    attachmentsJson: logged.attachmentsJson,
    imapAppended: sent.result.imapAppended === true,
    sentAt: Math.floor(Date.now() / 1000),
  };
}

/** Every recipient counts as a contact; best effort, never waited for. */
export function countRecipients(content: ScheduledSendPayload): void {
  for (const entry of [...content.to, ...content.cc, ...content.bcc]) {
    const parsed = parseAddress(entry);
    if (parsed) recordContactInteraction(parsed.email, parsed.name).catch(() => {});
  }
}

/** Removes the message's draft; a failure never turns the send into one. */
export function removeDraft(draftId: number | null): Promise<void> {
  return draftId === null ? Promise.resolve() : deleteDraft(draftId).catch(() => {});
}

/** The Outbox's send of one stored message. It leaves the row to the worker. */
export async function sendQueuedMessage(payload: ScheduledSendPayload, ctx: SendContext): Promise<void> {
  // Stored rows may lack keys: every one is filled before the shared steps.
  const content: ScheduledSendPayload = {
    ...(payload.from ? { from: payload.from } : {}),
    to: payload.to ?? [],
    cc: payload.cc ?? [],
    bcc: payload.bcc ?? [],
    subject: payload.subject ?? '',
    html: payload.html ?? '',
    text: payload.text ?? '',
    attachments: payload.attachments ?? [],
  };
  const sent = await sendOutgoing(ctx.accountId, content, 'account not found', ctx.idempotencyKey ?? null);
  const attachmentsJson = content.attachments.length ? JSON.stringify(content.attachments) : null;
  insertSentLog(sentLogEntry(ctx, content, sent, { html: content.html, attachmentsJson })).catch(() => {});
  countRecipients(content);
  void removeDraft(ctx.draftId);
}
