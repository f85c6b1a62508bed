// The page's database layer: every statement the page issues and the credential-store calls for
// account secrets.
export * from './connection';
export * from './settings';
export * from './accountChanges';
export * from './secrets';
export * from './accountRows';
export * from './accounts';
export * from './paused';
export * from './colors';
export * from './identities';
export * from './folderRows';
export * from './messages';
export * from './search';
export * from './drafts';
export * from './outbox';
export * from './localMail';
export * from './sentLog';
export * from './contacts';
export * from './rules';
export * from './folderCache';
export * from './accountsExport';

import * as connection from './connection';
import * as settings from './settings';
import * as accountChanges from './accountChanges';
import * as secrets from './secrets';
import * as accountRows from './accountRows';
import * as accounts from './accounts';
import * as paused from './paused';
import * as colors from './colors';
import * as identities from './identities';
import * as folderRows from './folderRows';
import * as messages from './messages';
import * as search from './search';
import * as drafts from './drafts';
import * as outbox from './outbox';
import * as sentLog from './sentLog';
import * as contacts from './contacts';
import * as rules from './rules';
import * as folderCache from './folderCache';
import * as accountsExport from './accountsExport';

/** The whole layer as one object, for callers that take it as a dependency. */
export const dataLayer = {
  ...connection,
  ...settings,
  ...accountChanges,
  ...secrets,
  ...accountRows,
  ...accounts,
  ...paused,
  ...colors,
  ...identities,
  ...folderRows,
  ...messages,
  ...search,
  ...drafts,
  ...outbox,
  ...sentLog,
  ...contacts,
  ...rules,
  ...folderCache,
  ...accountsExport,
};
