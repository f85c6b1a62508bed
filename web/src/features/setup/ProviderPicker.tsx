import { ChevronRight, Mail } from 'lucide-react';
import { guidedProviders } from '../../domain/setup';
import { Button } from '../../kit';

export type PickedProvider = 'google' | 'microsoft' | 'icloud' | 'yahoo' | 'other';

interface PickerRow {
  id: PickedProvider;
  name: string;
  line: string;
  badge: string;
}

const BADGES: Record<PickedProvider, string> = { google: 'G', microsoft: 'M', icloud: '', yahoo: 'Y!', other: '' };

function rows(withMicrosoft: boolean): PickerRow[] {
  const guided = guidedProviders.map((p) => ({ id: p.id, name: p.name, line: p.line, badge: BADGES[p.id] }));
  const microsoft: PickerRow = { id: 'microsoft', name: 'Microsoft', line: 'Outlook, Hotmail and Microsoft 365', badge: 'M' };
  const other: PickerRow = { id: 'other', name: 'Other', line: 'Any other provider, with IMAP and SMTP', badge: '' };
  return [guided[0], ...(withMicrosoft ? [microsoft] : []), ...guided.slice(1), other];
}

export interface ProviderPickerProps {
  onPick(id: PickedProvider): void;
  onCancel(): void;
  withMicrosoft: boolean;
}

export function ProviderPicker({ onPick, onCancel, withMicrosoft }: ProviderPickerProps) {
  return (
    <div className="setup-picker">
      <ul className="setup-picker-list">
        {rows(withMicrosoft).map((row, i) => (
          <li key={row.id}>
            <button type="button" className="setup-picker-row" autoFocus={i === 0} onClick={() => onPick(row.id)}>
              <span className={`setup-badge setup-badge-${row.id}`} aria-hidden="true">
                {row.badge || <Mail size={16} />}
              </span>
              <span className="setup-picker-text">
                <span className="setup-picker-name">{row.name}</span>
                <span className="setup-picker-line">{row.line}</span>
              </span>
              <ChevronRight size={16} className="setup-picker-arrow" aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      <div className="setup-actions">
        <Button onClick={onCancel}>Cancel</Button>
      </div>
    </div>
  );
}
