// The account form's "In the sidebar" choices: which addresses can have their own entry, and how each stands.
import { clean, entryAddresses, perAddressEnabled, type Account, type AddressViews } from '../addressViews';

export interface SidebarChoice {
  address: string;
  shown: boolean;
  /** Not a send-as identity: mail arrives for it, but the account cannot send from it. */
  receivesOnly: boolean;
}

export interface SidebarChoices {
  split: boolean;
  addresses: SidebarChoice[];
}

/** Hidden addresses are offered too, so that the user can show them again; none offered answers null. */
export function sidebarChoices(account: Account, record: AddressViews): SidebarChoices | null {
  const hidden = new Set(record.hidden[account.id] ?? []);
  const addresses = entryAddresses(account, { ...record, hidden: { ...record.hidden, [account.id]: [] } });
  if (addresses.length === 0) return null;
  const identities = new Set(account.identities.map((i) => clean(i.email)));
  return {
    split: perAddressEnabled(account, record),
    addresses: addresses.map((address) => ({ address, shown: !hidden.has(address), receivesOnly: !identities.has(address) })),
  };
}
