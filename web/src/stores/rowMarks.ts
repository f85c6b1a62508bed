// The cached row's side of a local mark: one write keeps the `is_*` columns and `flags` in agreement.
import { setMessageState } from '../db/messages';
import { flagEditOf, type RowMark } from '../domain/threading';

export type { RowMark } from '../domain/threading';

export function writeMark(folderId: number, uid: number, mark: RowMark): Promise<void> {
  const state = { isUnread: mark.isUnread, isStarred: mark.isStarred, isImportant: mark.isImportant };
  return setMessageState(folderId, uid, state, flagEditOf(mark));
}
