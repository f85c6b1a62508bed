// Each store of a later feature is plugged into its seam (seams.ts) here: its import and one
// call under its own comment line, e.g. `plugMailList(mailListStore);`. Keep the comment lines
// between them: they keep the lines of different branches apart.
import { liveMailWiring } from '../stores/liveMail';
import { mailListStore } from '../stores/mailListStore';
import { wireMailList } from '../stores/mailListWiring';
import { listenFolderStatus } from '../stores/accountsStore';
import { plugMailList } from './seams';

// The accounts store: plugAccounts.
import { accountsStore } from '../stores/accountsStore';
import { plugAccounts } from './seams';
plugAccounts(accountsStore);

// The mail list store: plugMailList.
plugMailList(mailListStore);
wireMailList(liveMailWiring);
listenFolderStatus((accountId, folderId, path, status) => {
  mailListStore.getState().noteFolderStatus(accountId, folderId, path, status).catch((e) => console.warn('noteFolderStatus failed', e));
});

// The compose store: plugCompose.
import { plugCompose } from './seams';
import { composeSeamStore } from '../features/compose/seam';
plugCompose(composeSeamStore);

// The body store: plugBodies.
import { bodiesFace } from '../stores/bodyStore';
import { plugBodies } from './seams';
plugBodies(bodiesFace);

// The body of a selected message, asked for as the selection moves.
import { fetchBodyOnSelect } from '../stores/bodyOnSelect';
fetchBodyOnSelect();
