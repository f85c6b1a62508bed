// A stored rule as the editor edits it.
import type { RuleRow } from '../../db/rules';
import { ruleFromRow } from '../../domain/rules';
import type { EditedRule } from '../../stores/rulesStore';

export type { RuleRow };

export function readRuleForEdit(row: RuleRow): EditedRule {
  const rule = ruleFromRow(row);
  return {
    id: rule.id,
    accountId: rule.accountId,
    name: rule.name,
    enabled: rule.enabled,
    conditions: rule.conditions,
    actions: rule.actions,
  };
}
