// Saving a signature: the database row first, then the accounts store's record.
import { saveAccountSignature, saveIdentitySignature } from '../db/identities';
import { accountsStore } from './accountsStore';

export async function saveSignature(accountId: number, address: string | null, html: string | null): Promise<void> {
  if (address) {
    await saveIdentitySignature(accountId, address, html);
    accountsStore.getState().setIdentitySignature(accountId, address, html);
  } else {
    await saveAccountSignature(accountId, html);
    accountsStore.getState().setAccountSignature(accountId, html);
  }
}
