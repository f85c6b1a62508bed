// The reader's tools in three groups: star and snooze; print and .eml; archive, trash and spam.
import { Archive, Download, Loader2, Printer, ShieldAlert, ShieldCheck, Star, Trash2 } from 'lucide-react';
import type { ReactNode } from 'react';
import { Button } from '../../kit';
import { SnoozeMenu } from './SnoozeMenu';

export interface ReaderToolbarProps {
  threadId: number;
  starred: boolean;
  inSpam: boolean;
  printDisabled: boolean;
  emlDisabled: boolean;
  savingEml: boolean;
  onStar(): void;
  onPrint(): void;
  onSaveEml(): void;
  onArchive(): void;
  onTrash(): void;
  onSpam(): void;
}

function Tool({ label, onClick, disabled, children }: { label: string; onClick(): void; disabled?: boolean; children: ReactNode }) {
  return (
    <Button variant="ghost" size="sm" aria-label={label} title={label} disabled={disabled} onClick={onClick}>
      {children}
    </Button>
  );
}

export function ReaderToolbar(p: ReaderToolbarProps) {
  return (
    <div className="reader-toolbar" role="toolbar" aria-label="Message actions">
      <div className="reader-toolbar__group glass">
        <Tool label={p.starred ? 'Unstar' : 'Star'} onClick={p.onStar}>
          <Star size={16} aria-hidden="true" className={p.starred ? 'is-starred' : undefined} fill={p.starred ? 'currentColor' : 'none'} />
        </Tool>
        <SnoozeMenu threadId={p.threadId} />
      </div>
      <div className="reader-toolbar__group glass">
        <Tool label="Print" onClick={p.onPrint} disabled={p.printDisabled}>
          <Printer size={16} aria-hidden="true" />
        </Tool>
        <Tool label="Download .eml" onClick={p.onSaveEml} disabled={p.emlDisabled}>
          {p.savingEml ? <Loader2 size={16} className="animate-spin" aria-hidden="true" /> : <Download size={16} aria-hidden="true" />}
        </Tool>
      </div>
      <div className="reader-toolbar__group glass">
        <Tool label="Archive" onClick={p.onArchive}>
          <Archive size={16} aria-hidden="true" />
        </Tool>
        <Tool label="Trash" onClick={p.onTrash}>
          <Trash2 size={16} aria-hidden="true" />
        </Tool>
        <Tool label={p.inSpam ? 'Not spam' : 'Mark as spam'} onClick={p.onSpam}>
          {p.inSpam ? <ShieldCheck size={16} aria-hidden="true" /> : <ShieldAlert size={16} aria-hidden="true" />}
        </Tool>
      </div>
    </div>
  );
}
