// The settings page "Rules": the list of rules and the editor of one.
import { Plus } from 'lucide-react';
import { useEffect, useState } from 'react';
import { readRuleForEdit, type RuleRow as StoredRule } from './ruleEditing';
import { ruleProblem } from '../../domain/rules';
import { Button, ConfirmDialog } from '../../kit';
import { errorText } from '../../stores/mailListStore';
import { useRulesStore, type EditedRule } from '../../stores/rulesStore';
import { toast } from '../../stores/toastStore';
import { RuleEditor } from './RuleEditor';
import { RuleRow } from './RuleRow';
import './rules.css';

const NEW_RULE: EditedRule = {
  id: null,
  accountId: null,
  name: '',
  enabled: true,
  conditions: [{ field: 'from', op: 'contains', value: '' }],
  actions: [{ type: 'mark_read' }],
};

export function RulesPage() {
  const rules = useRulesStore((s) => s.rules);
  const accounts = useRulesStore((s) => s.accounts);
  const [edited, setEdited] = useState<EditedRule | null>(null);
  const [deleting, setDeleting] = useState<StoredRule | null>(null);

  useEffect(() => {
    useRulesStore.getState().load().catch(() => {});
  }, []);

  const save = async () => {
    if (!edited) return;
    const problem = ruleProblem(edited);
    if (problem) {
      toast.error(problem);
      return;
    }
    try {
      await useRulesStore.getState().save(edited);
      setEdited(null);
    } catch (e) {
      toast.error(`Save failed: ${errorText(e)}`);
    }
  };

  return (
    <div className="rules-page">
      <h2 className="rules-title">Rules</h2>
      <p className="rules-description">Run automatic actions on incoming mail. Rules apply to messages newly arrived since the last sync.</p>
      {edited ? (
        <RuleEditor rule={edited} accounts={accounts} onChange={setEdited} onCancel={() => setEdited(null)} onSave={() => void save()} />
      ) : (
        <Button size="sm" variant="primary" leading={<Plus size={14} />} onClick={() => setEdited(structuredClone(NEW_RULE))}>
          Add rule
        </Button>
      )}
      {rules.length === 0 ? (
        <p className="rules-empty">No rules yet.</p>
      ) : (
        <ul className="rules-list">
          {rules.map((rule) => (
            <RuleRow
              key={rule.id}
              rule={rule}
              accounts={accounts}
              onEdit={() => setEdited(readRuleForEdit(rule))}
              onDelete={() => setDeleting(rule)}
            />
          ))}
        </ul>
      )}
      <ConfirmDialog
        open={deleting !== null}
        title="Delete rule"
        message="Delete this rule?"
        confirmLabel="Delete"
        danger
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const rule = deleting;
          setDeleting(null);
          if (rule) useRulesStore.getState().remove(rule.id).catch((e) => toast.error(`Delete failed: ${errorText(e)}`));
        }}
      />
    </div>
  );
}
