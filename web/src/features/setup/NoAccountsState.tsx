import { Inbox, Plus } from 'lucide-react';
import { Button } from '../../kit';

export function NoAccountsState({ onAdd }: { onAdd(): void }) {
  return (
    <div className="setup-empty">
      <Inbox size={28} aria-hidden="true" className="setup-empty-icon" />
      <div className="setup-empty-title">No mail accounts yet</div>
      <p className="setup-empty-line">Add your first mailbox to start sending and receiving from Pelory.</p>
      <Button variant="primary" leading={<Plus size={15} />} onClick={onAdd}>
        Add mail account
      </Button>
    </div>
  );
}
