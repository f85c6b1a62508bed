// One `Account` record for the rule and view tests; only what a case changes is given.
import type { Account } from '../../src/domain/addressViews';

export function account(id: number, email: string, over: Partial<Account> = {}): Account {
  return {
    id,
    email,
    displayName: email.split('@')[0],
    color: '#5B8DEF',
    signatureHtml: null,
    aliasHost: false,
    identities: [],
    addressColors: {},
    ...over,
  };
}
