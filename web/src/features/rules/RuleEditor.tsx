// The form of the rule being edited; nothing is written before "Save rule".
import { X } from 'lucide-react';
import type { AccountRow } from '../../db/accountRows';
import { ACTION_LABELS, FIELD_LABELS, OP_LABELS, type RuleAction, type RuleCondition } from '../../domain/rules';
import { Button, FormField, Select, TextInput } from '../../kit';
import type { EditedRule } from '../../stores/rulesStore';

const NEW_CONDITION: RuleCondition = { field: 'from', op: 'contains', value: '' };

export function RuleEditor({
  rule,
  accounts,
  onChange,
  onCancel,
  onSave,
}: {
  rule: EditedRule;
  accounts: readonly AccountRow[];
  onChange(rule: EditedRule): void;
  onCancel(): void;
  onSave(): void;
}) {
  const setCondition = (i: number, c: RuleCondition) =>
    onChange({ ...rule, conditions: rule.conditions.map((x, k) => (k === i ? c : x)) });
  const setAction = (i: number, a: RuleAction) => onChange({ ...rule, actions: rule.actions.map((x, k) => (k === i ? a : x)) });
  return (
    <div className="rule-editor">
      <FormField label="Name" htmlFor="rule-name">
        <TextInput
          id="rule-name"
          spellCheck={false}
          placeholder="e.g. File receipts"
          value={rule.name}
          onChange={(e) => onChange({ ...rule, name: e.target.value })}
        />
      </FormField>
      <FormField label="Account" htmlFor="rule-account">
        <Select
          id="rule-account"
          value={rule.accountId === null ? '' : String(rule.accountId)}
          onChange={(e) => onChange({ ...rule, accountId: e.target.value === '' ? null : Number(e.target.value) })}
        >
          <option value="">All accounts</option>
          {accounts.map((a) => (
            <option key={a.id} value={a.id}>
              {a.email}
            </option>
          ))}
        </Select>
      </FormField>

      <div className="rule-section">
        <div className="rule-section-head">
          <span>Conditions (all must match)</span>
          <button type="button" className="rule-link" onClick={() => onChange({ ...rule, conditions: [...rule.conditions, { ...NEW_CONDITION }] })}>
            + Add condition
          </button>
        </div>
        {rule.conditions.map((c, i) => (
          <div className="rule-line" key={i}>
            <Select aria-label="Field" value={c.field} onChange={(e) => setCondition(i, { ...c, field: e.target.value })}>
              {FIELD_LABELS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </Select>
            <Select aria-label="Operator" value={c.op} onChange={(e) => setCondition(i, { ...c, op: e.target.value })}>
              {OP_LABELS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </Select>
            <TextInput
              aria-label="Value"
              placeholder={c.field === 'hasAttachment' || c.field === 'isBulk' ? 'true' : 'value'}
              value={String(c.value)}
              onChange={(e) => setCondition(i, { ...c, value: e.target.value })}
            />
            <button
              type="button"
              className="rule-remove"
              aria-label="Remove condition"
              onClick={() => onChange({ ...rule, conditions: rule.conditions.filter((_, k) => k !== i) })}
            >
              <X size={14} />
            </button>
          </div>
        ))}
      </div>

      <div className="rule-section rule-actions">
        <div className="rule-section-head">
          <span>Actions</span>
          <button type="button" className="rule-link" onClick={() => onChange({ ...rule, actions: [...rule.actions, { type: 'mark_read' }] })}>
            + Add action
          </button>
        </div>
        {rule.actions.map((a, i) => (
          <div className="rule-line" key={i}>
            <Select
              aria-label="Action"
              value={a.type}
              onChange={(e) => setAction(i, e.target.value === 'move_to' ? { type: 'move_to', folderPath: '' } : { type: e.target.value })}
            >
              {ACTION_LABELS.map(([id, label]) => (
                <option key={id} value={id}>
                  {label}
                </option>
              ))}
            </Select>
            {a.type === 'move_to' ? (
              <TextInput
                aria-label="Folder path"
                placeholder="folder path (e.g. INBOX.Receipts)"
                value={a.folderPath ?? ''}
                onChange={(e) => setAction(i, { ...a, folderPath: e.target.value })}
              />
            ) : (
              <span className="rule-spacer" />
            )}
            <button
              type="button"
              className="rule-remove"
              aria-label="Remove action"
              onClick={() => onChange({ ...rule, actions: rule.actions.filter((_, k) => k !== i) })}
            >
              <X size={14} />
            </button>
          </div>
        ))}
      </div>

      <label className="rule-enabled">
        <input type="checkbox" checked={rule.enabled} onChange={(e) => onChange({ ...rule, enabled: e.target.checked })} />
        Enabled
      </label>
      <div className="rule-buttons">
        <Button size="sm" variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button size="sm" variant="primary" onClick={onSave}>
          Save rule
        </Button>
      </div>
    </div>
  );
}
