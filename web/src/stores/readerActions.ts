// What the reader does outside the page: saves through the host's dialog, unsubscribing, mail to a list.
import { getMessageAddressText } from '../db/messages';
import { baseName, emlDefaultPath, parseMailtoTarget } from '../domain/reader/readerText';
import { unsubscribeBodyHtml, unsubscribeFrom } from '../domain/reader/unsubscribe';
import { save } from '../host/dialog';
import { openUrl } from '../host/opener';
import { ipcClient } from '../ipc/ipcClient';
import { accountsStore } from './accountsStore';
import { accountImapConfigFor, errorText } from './bodyStore';
import { composeStore } from './composeStore';

export type SaveOutcome = { kind: 'cancelled' } | { kind: 'saved' } | { kind: 'failed'; error: string };

async function saveThroughDialog(
  options: Parameters<typeof save>[0],
  write: (path: string) => Promise<unknown>,
  started: () => void,
): Promise<SaveOutcome> {
  let path: string | null;
  try {
    path = await save(options);
  } catch (e) {
    return { kind: 'failed', error: errorText(e) };
  }
  if (!path) return { kind: 'cancelled' };
  started();
  try {
    await write(path);
    return { kind: 'saved' };
  } catch (e) {
    return { kind: 'failed', error: errorText(e) };
  }
}

export function saveAttachment(
  accountId: number,
  folderPath: string,
  uid: number,
  index: number,
  name: string,
  started: () => void,
): Promise<SaveOutcome> {
  return saveThroughDialog({ title: 'Save attachment', defaultPath: baseName(name) }, async (path) => {
    const config = await accountImapConfigFor(accountId);
    await ipcClient.imapSaveAttachment(config, folderPath, uid, index, path);
  }, started);
}

export function saveEml(accountId: number, folderPath: string, uid: number, subject: string, started: () => void): Promise<SaveOutcome> {
  return saveThroughDialog(
    { title: 'Save message as .eml', defaultPath: emlDefaultPath(subject), filters: [{ name: 'Email message', extensions: ['eml'] }] },
    async (path) => {
      const config = await accountImapConfigFor(accountId);
      await ipcClient.imapSaveRawMessage(config, folderPath, uid, path);
    },
    started,
  );
}

export function unsubscribeOneClick(url: string): Promise<null> {
  return ipcClient.unsubscribeOneClick(url);
}

export function openInBrowser(url: string): Promise<void> {
  return openUrl(url);
}

/** Opens the composer for a list's mailto target; false when the target cannot be read. */
export async function composeUnsubscribeMail(accountId: number, folderId: number, uid: number, target: string): Promise<boolean> {
  const parsed = parseMailtoTarget(target);
  if (!parsed) return false;
  const { accounts, activeAccountId, activeAddress } = accountsStore.getState();
  const account = accounts.find((a) => a.id === accountId);
  const identities = account?.identities.map((i) => i.email) ?? [];
  const preferred =
    accountId === activeAccountId && activeAddress
      ? (identities.find((i) => i.toLowerCase() === activeAddress.toLowerCase()) ?? null)
      : null;
  let fromEmail: string | null = null;
  if (account && identities.length > 0) {
    let addressText: string | null = null;
    if (folderId > 0) addressText = await getMessageAddressText(folderId, uid).catch(() => null);
    fromEmail = unsubscribeFrom(account.email, identities, preferred, addressText);
  }
  composeStore.getState().openComposeWith({
    to: parsed.to,
    subject: parsed.subject,
    bodyHtml: unsubscribeBodyHtml(parsed.body),
    accountId,
    fromEmail,
  });
  return true;
}
