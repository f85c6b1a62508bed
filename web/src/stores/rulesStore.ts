// The Rules settings page's data: every rule and account, read afresh at each visit and after each change.
import { create } from 'zustand';
import { listAccounts, type AccountRow } from '../db/accountRows';
import { deleteRule, listRules, saveRule, type RuleRow } from '../db/rules';
import type { RuleAction, RuleCondition } from '../domain/rules';

export interface EditedRule {
  id: number | null;
  accountId: number | null;
  name: string;
  enabled: boolean;
  conditions: RuleCondition[];
  actions: RuleAction[];
}

export interface RulesState {
  rules: RuleRow[];
  accounts: AccountRow[];
  load(): Promise<void>;
  save(rule: EditedRule): Promise<void>;
  remove(id: number): Promise<void>;
}

export const rulesStore = create<RulesState>()((set, get) => ({
  rules: [],
  accounts: [],
  async load() {
    const [rules, accounts] = await Promise.all([listRules(), listAccounts()]);
    set({ rules, accounts });
  },
  async save(rule) {
    await saveRule({
      id: rule.id,
      accountId: rule.accountId,
      name: rule.name.trim(),
      enabled: rule.enabled,
      sortOrder: 0,
      conditionsJson: JSON.stringify(rule.conditions),
      actionsJson: JSON.stringify(rule.actions),
    });
    await get().load();
  },
  async remove(id) {
    await deleteRule(id);
    await get().load();
  },
}));

export const useRulesStore = rulesStore;
