// One listed rule: its name, where it applies and how much it holds, with Edit and Delete.
import type { AccountRow } from '../../db/accountRows';
import type { RuleRow as StoredRule } from '../../db/rules';
import { storedCount } from '../../domain/rules';
import { Button } from '../../kit';

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? '' : 's'}`;

export function RuleRow({
  rule,
  accounts,
  onEdit,
  onDelete,
}: {
  rule: StoredRule;
  accounts: readonly AccountRow[];
  onEdit(): void;
  onDelete(): void;
}) {
  const account =
    rule.account_id === null
      ? 'All accounts'
      : (accounts.find((a) => a.id === rule.account_id)?.email ?? `Account #${rule.account_id}`);
  return (
    <li className="rule-row">
      <div className="rule-text">
        <span className="rule-name">
          {rule.name}
          {rule.enabled === 1 ? null : <span className="rule-off"> (disabled)</span>}
        </span>
        <span className="rule-meta">
          {account} · {plural(storedCount(rule.conditions_json), 'condition')} · {plural(storedCount(rule.actions_json), 'action')}
        </span>
      </div>
      <Button size="sm" variant="ghost" onClick={onEdit}>
        Edit
      </Button>
      <Button size="sm" variant="ghost" onClick={onDelete}>
        Delete
      </Button>
    </li>
  );
}
