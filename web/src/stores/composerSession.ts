// The composer's draft bookkeeping and the data it reads: drafts saved one at a time through one
// chain, the lookup of the draft to resume, reply identities, contact suggestions, templates
// and the file dialog. The composer component calls these; it never reaches the database itself.
import { deleteDraft, findDraft, insertDraft, updateDraft, type DraftFields, type DraftRow } from '../db/drafts';
import { getAccount } from '../db/accountRows';
import { loadAccountSecrets } from '../db/secrets';
import { getMessageAddressText } from '../db/messages';
import { searchContacts, type ContactRow } from '../db/contacts';
import { frontendLog } from '../ipc/frontendLog';
import { ipcClient } from '../ipc/ipcClient';
import { open as openDialog } from '../host/dialog';
import { pickReplyIdentity, type ComposeMode } from '../domain/compose';
import type { ResendTemplateSummary } from '../types';
import { busyDraftIds } from './outboxStore';
import type { ComposeAccount } from './composeAccounts';

export type { DraftFields, DraftRow, ContactRow, ResendTemplateSummary };

/** The draft row one message saves to; a new reference per opening, so late saves land right. */
export interface DraftRef {
  id: number | null;
}

/** Two states with the same key are the same message for saving purposes. */
export function draftKey(f: Pick<DraftFields, 'accountId' | 'fromAddress' | 'to' | 'cc' | 'bcc' | 'subject' | 'htmlBody'>): string {
  return JSON.stringify([f.accountId, f.fromAddress || null, f.to, f.cc, f.bcc, f.subject, f.htmlBody]);
}

let chain: Promise<unknown> = Promise.resolve();

/** Appends a save to the chain; resolves once it has saved, rejects when it failed (the chain goes
 *  on). The fields may still be in the making (a long body is serialised in slices): the save keeps
 *  its place. */
export function saveDraft(ref: DraftRef, draft: DraftFields | Promise<DraftFields>, onSaved?: () => void): Promise<void> {
  const run = async () => {
    try {
      const fields = await draft;
      if (ref.id !== null && (await updateDraft(ref.id, fields)) > 0) {
        onSaved?.();
        return;
      }
      // No row yet, or it went (sent from the Outbox, deleted): save anew and keep the new id.
      ref.id = await insertDraft(fields);
      onSaved?.();
    } catch (e) {
      frontendLog.warn('compose: draft save failed:', e);
      throw e;
    }
  };
  const next = chain.then(run);
  chain = next.catch(() => {});
  return next;
}

/** Resolves once every save appended so far has ended. */
export function savesSettled(): Promise<void> {
  return chain.then(() => undefined);
}

export function discardDraftRow(id: number): Promise<void> {
  return deleteDraft(id).catch(() => {});
}

export interface DraftQuery {
  accountId: number;
  mode: ComposeMode;
  replyUid: number | null;
  fromEmail: string | null;
  replyFolderId: number | null;
}

/** The draft to resume; never one of a message on its way out. */
export function lookupDraft(q: DraftQuery): Promise<DraftRow | null> {
  return findDraft(q.accountId, q.mode, q.replyUid, q.fromEmail, q.replyFolderId, busyDraftIds());
}

/** The send-as address an answer should go from, from the answered message's recipients. */
export async function replyIdentity(account: ComposeAccount, folderId: number, uid: number): Promise<string | null> {
  let text: string | null = null;
  try {
    text = await getMessageAddressText(folderId, uid);
  } catch {
    text = null;
  }
  return pickReplyIdentity(account.email, account.identities, text);
}

export function contactSuggestions(token: string): Promise<ContactRow[]> {
  return searchContacts(token, 8);
}

/** The account's Resend templates; null leaves the list as it is (no key). */
export async function resendTemplatesFor(accountId: number): Promise<ResendTemplateSummary[] | null> {
  const row = await getAccount(accountId);
  if (!row || row.smtp_mode !== 'resend') return [];
  const secrets = await loadAccountSecrets(accountId);
  if (!secrets.resendApiKey) return null;
  return ipcClient.resendListTemplates(secrets.resendApiKey);
}

/** The paths the user picks in the host's file dialog (none when cancelled). */
export async function chooseFiles(): Promise<string[]> {
  const picked = await openDialog({ multiple: true });
  if (picked === null) return [];
  return Array.isArray(picked) ? picked : [picked];
}
