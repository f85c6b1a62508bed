// Runs the user's rules on newly arrived mail of one folder, one message and one action at a time.
import { accountImapConfig, getAccount } from '../db/accountRows';
import { deleteMessageRow } from '../db/messages';
import { listRules, type RuleRow } from '../db/rules';
import { loadAccountSecrets } from '../db/secrets';
import { IMPORTANT_KEYWORD } from '../domain/threading';
import { compileRule, compiledRuleMatches, isSameFolder, ruleFromRow, type CompiledRule, type RuleAction } from '../domain/rules';
import { frontendLog } from '../ipc/frontendLog';
import { ipcClient } from '../ipc/ipcClient';
import type { ImapConfig, MessageSummary } from '../types/ipc';
import { specialFolderPath } from './mailListStore';
import { writeMark, type RowMark } from './rowMarks';

// Patterns already reported as refused, for the page's life: a stored rule runs at every new mail.
const reportedPatterns = new Set<string>();

export function resetRulesEngineForTests(): void {
  reportedPatterns.clear();
}

function reportRefused(compiled: CompiledRule): void {
  for (const { pattern, reason } of compiled.refused) {
    if (reportedPatterns.has(pattern)) continue;
    reportedPatterns.add(pattern);
    frontendLog.warn(`rule "${compiled.rule.name}": its pattern never matches: ${reason}`);
  }
}

function localRow(folderId: number, uid: number, change: RowMark | 'delete'): void {
  const write = change === 'delete' ? deleteMessageRow(folderId, uid) : writeMark(folderId, uid, change);
  write.catch(() => {});
}

/** True when the message left the folder. */
export async function runRuleAction(
  config: ImapConfig,
  folderPath: string,
  folderId: number,
  accountId: number,
  uid: number,
  action: RuleAction,
): Promise<boolean> {
  switch (action.type) {
    case 'move_to':
    case 'trash': {
      const destination =
        action.type === 'trash' ? (specialFolderPath(accountId, 'trash') ?? 'Trash') : (action.folderPath ?? '');
      if (action.type === 'move_to' && destination === '') throw new Error('no destination folder');
      if (isSameFolder(destination, folderPath)) return false;
      await ipcClient.imapMoveUid(config, folderPath, destination, uid);
      localRow(folderId, uid, 'delete');
      return true;
    }
    case 'mark_read':
      await ipcClient.imapSetFlags(config, folderPath, uid, ['\\Seen'], 'add');
      localRow(folderId, uid, { isUnread: false });
      return false;
    case 'star':
      await ipcClient.imapSetFlags(config, folderPath, uid, ['\\Flagged'], 'add');
      localRow(folderId, uid, { isStarred: true });
      return false;
    case 'important':
      await ipcClient.imapSetFlags(config, folderPath, uid, [IMPORTANT_KEYWORD], 'add');
      localRow(folderId, uid, { isImportant: true });
      return false;
    default:
      return false;
  }
}

export async function runRules(
  accountId: number,
  folderId: number,
  folderPath: string,
  summaries: readonly MessageSummary[],
): Promise<void> {
  let rows: RuleRow[];
  try {
    rows = await listRules(accountId);
  } catch {
    rows = [];
  }
  // Each condition is compiled once for the whole run.
  const rules = rows.map(ruleFromRow).map(compileRule);
  if (rules.length === 0) return;
  for (const compiled of rules) if (compiled.rule.enabled) reportRefused(compiled);
  const account = await getAccount(accountId);
  if (!account) return;
  const config = accountImapConfig(account, await loadAccountSecrets(accountId));

  for (const summary of summaries) {
    let moved = false;
    for (const compiled of rules) {
      if (moved) break;
      if (!compiledRuleMatches(compiled, summary)) continue;
      for (const action of compiled.rule.actions) {
        try {
          moved = await runRuleAction(config, folderPath, folderId, accountId, summary.uid, action);
        } catch (e) {
          console.warn(`rule "${compiled.rule.name}" action failed:`, e);
          moved = false;
        }
        if (moved) break;
      }
    }
  }
}
