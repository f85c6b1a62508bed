// What compose reads of the accounts: the records, the sidebar's active entry, the per-address
// entries and the folders. One adapter, so the compose code reads the accounts store one way and
// its tests can hand in accounts without loading any.
import { entryAddresses } from '../domain/addressViews';
import { accountsStore } from './accountsStore';

export interface ComposeIdentity {
  email: string;
  displayName: string | null;
  signatureHtml: string | null;
}

export interface ComposeAccount {
  id: number;
  email: string;
  displayName: string;
  signatureHtml: string | null;
  identities: ComposeIdentity[];
}

export interface ComposeFolder {
  id: number;
  accountId: number;
  path: string;
  specialUse?: string;
}

export interface ComposeAccountsView {
  accounts: ComposeAccount[];
  folders: ComposeFolder[];
  activeAccountId: number | null;
  /** The open per-address entry of the active account (lower case), or null. */
  activeAddress: string | null;
  /** The per-address entry addresses an account shows. */
  entryAddresses(accountId: number): string[];
}

function storeView(): ComposeAccountsView {
  const s = accountsStore.getState();
  return {
    accounts: s.accounts,
    folders: s.folders,
    activeAccountId: s.activeAccountId,
    activeAddress: s.activeAddress,
    entryAddresses: (accountId) => {
      const account = s.accounts.find((a) => a.id === accountId);
      return account ? entryAddresses(account, s.addressViews) : [];
    },
  };
}

let source: () => ComposeAccountsView = storeView;

export function composeAccountsView(): ComposeAccountsView {
  return source();
}

/** Tests hand in their own accounts; null goes back to the store's. */
export function setComposeAccountsViewForTests(view: (() => ComposeAccountsView) | null): void {
  source = view ?? storeView;
}

/** The account that a message without a chosen account goes from: the active one, else the first. */
export function defaultComposeAccountId(): number | null {
  const view = source();
  return view.accounts.find((a) => a.id === view.activeAccountId)?.id ?? view.accounts[0]?.id ?? null;
}

/** The path of the account's first folder with special use "sent", or null. */
export function sentFolderPath(accountId: number): string | null {
  return source().folders.find((f) => f.accountId === accountId && f.specialUse === 'sent')?.path ?? null;
}
