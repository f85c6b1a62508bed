// Filter rules run on newly arrived mail.
import { bool01, getDatabase } from './connection';

export interface RuleInput {
  id?: number | null;
  /** null = every account */
  accountId: number | null;
  name: string;
  enabled: boolean;
  sortOrder: number;
  conditionsJson: string;
  actionsJson: string;
}

export interface RuleRow {
  id: number;
  account_id: number | null;
  name: string;
  enabled: number;
  sort_order: number;
  conditions_json: string;
  actions_json: string;
  created_at: number;
  updated_at: number;
}

/** All rules, or those of one account together with the rules of every account. */
export async function listRules(accountId?: number | null): Promise<RuleRow[]> {
  const db = await getDatabase();
  if (accountId === undefined || accountId === null) {
    return db.select<RuleRow>('SELECT * FROM rules ORDER BY sort_order ASC, id ASC');
  }
  return db.select<RuleRow>(
    'SELECT * FROM rules WHERE account_id = $1 OR account_id IS NULL ORDER BY sort_order ASC, id ASC',
    [accountId],
  );
}

export async function saveRule(rule: RuleInput): Promise<number> {
  const db = await getDatabase();
  const values = [
    rule.accountId ?? null,
    rule.name,
    bool01(rule.enabled),
    rule.sortOrder,
    rule.conditionsJson,
    rule.actionsJson,
  ];
  if (rule.id !== undefined && rule.id !== null) {
    await db.execute(
      'UPDATE rules SET account_id = $1, name = $2, enabled = $3, sort_order = $4, conditions_json = $5, ' +
        'actions_json = $6, updated_at = unixepoch() WHERE id = $7',
      [...values, rule.id],
    );
    return rule.id;
  }
  const result = await db.execute(
    'INSERT INTO rules (account_id, name, enabled, sort_order, conditions_json, actions_json) ' +
      'VALUES ($1, $2, $3, $4, $5, $6)',
    values,
  );
  return Number(result.lastInsertId);
}

export async function deleteRule(id: number): Promise<void> {
  const db = await getDatabase();
  await db.execute('DELETE FROM rules WHERE id = $1', [id]);
}
