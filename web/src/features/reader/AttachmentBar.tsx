// The message's attachments, each saved through the save dialog.
import { Download, Loader2, Paperclip } from 'lucide-react';
import { useState } from 'react';
import { attachmentName, formatAttachmentSize } from '../../domain/reader/readerText';
import { saveAttachment } from '../../stores/readerActions';
import type { AttachmentInfo } from '../../types/ipc';

interface Target {
  accountId: number;
  folderPath: string;
  uid: number;
}

function AttachmentButton({ attachment, target }: { attachment: AttachmentInfo; target: Target }) {
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = attachmentName(attachment.filename, attachment.index);

  const onClick = async () => {
    if (saving) return;
    setError(null);
    const outcome = await saveAttachment(target.accountId, target.folderPath, target.uid, attachment.index, name, () =>
      setSaving(true),
    );
    setSaving(false);
    if (outcome.kind === 'failed') setError(outcome.error);
  };

  return (
    <button
      type="button"
      className={error ? 'attachment attachment--failed' : 'attachment'}
      title={error ?? `Download ${name}`}
      aria-label={`Download ${name}`}
      aria-busy={saving || undefined}
      onClick={onClick}
    >
      <span className="attachment__name">{name}</span>
      <span className="attachment__size">{formatAttachmentSize(attachment.size)}</span>
      {saving ? <Loader2 size={14} className="animate-spin" aria-hidden="true" /> : <Download size={14} aria-hidden="true" />}
    </button>
  );
}

export function AttachmentBar({ attachments, ...target }: Target & { attachments: AttachmentInfo[] }) {
  return (
    <div className="attachment-bar" role="group" aria-label="Attachments">
      <Paperclip size={15} className="attachment-bar__clip" aria-hidden="true" />
      {attachments.map((a) => (
        <AttachmentButton key={`${target.accountId}:${target.folderPath}:${target.uid}:${a.index}`} attachment={a} target={target} />
      ))}
    </div>
  );
}
