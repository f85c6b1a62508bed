// The account form's send-as list: other addresses this mailbox sends from.
import { Plus, X } from 'lucide-react';
import type { SendAsRow } from '../../domain/setup';
import { Button, TextInput } from '../../kit';

export interface SendAsSectionProps {
  rows: readonly SendAsRow[];
  domain: string;
  displayName: string;
  onChange(rows: SendAsRow[]): void;
}

export function SendAsSection({ rows, domain, displayName, onChange }: SendAsSectionProps) {
  const edit = (i: number, patch: Partial<SendAsRow>) => onChange(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <section className="setup-section">
      <h3 className="setup-section-title">Send as</h3>
      <p className="setup-lead">Other addresses this mailbox receives mail for. Choose one in From when you write a message.</p>
      {rows.length ? (
        <div className="setup-sendas">
          <span className="setup-sendas-head">Address</span>
          <span className="setup-sendas-head">Name</span>
          <span />
          {rows.map((row, i) => (
            <div key={i} className="setup-sendas-row">
              <TextInput
                aria-label="Send-as address"
                value={row.email}
                placeholder={`sales@${domain || 'example.com'}`}
                onChange={(e) => edit(i, { email: e.target.value })}
              />
              <TextInput
                aria-label="Name for this address"
                value={row.displayName}
                placeholder={displayName || 'Same as the account'}
                onChange={(e) => edit(i, { displayName: e.target.value })}
              />
              <button
                type="button"
                className="icon-button"
                title="Remove"
                aria-label={`Remove ${row.email.trim() || 'address'}`}
                onClick={() => onChange(rows.filter((_, j) => j !== i))}
              >
                <X size={15} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>
      ) : null}
      <div>
        <Button size="sm" leading={<Plus size={14} />} onClick={() => onChange([...rows, { email: '', displayName: '' }])}>
          Add address
        </Button>
      </div>
    </section>
  );
}
