// Each store of a later feature is plugged into its seam (seams.ts) here: its import and one
// call under its own comment line, e.g. `plugMailList(mailListStore);`. Keep the comment lines
// between them: they keep the lines of different branches apart.
export {};

// The accounts store: plugAccounts.

// The mail list store: plugMailList.

// The compose store: plugCompose.

// The body store: plugBodies.
