// Each store of a later feature is plugged into its seam (seams.ts) here: its import and one
// call under its own comment line, e.g. `plugMailList(mailListStore);`. Keep the comment lines
// between them: they keep the lines of different branches apart.
export {};

// The accounts store: plugAccounts.
import { accountsStore } from '../stores/accountsStore';
import { plugAccounts } from './seams';
plugAccounts(accountsStore);

// The mail list store: plugMailList.

// The compose store: plugCompose.
import { plugCompose } from './seams';
import { composeSeamStore } from '../features/compose';
plugCompose(composeSeamStore);

// The body store: plugBodies.
