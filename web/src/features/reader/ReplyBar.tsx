// The floating Reply, Reply all and Forward of the pane; they always quote the newest member's body.
import { Forward, Reply, ReplyAll } from 'lucide-react';
import type { Thread } from '../../domain/threading';
import { Button } from '../../kit';
import { accountsStore } from '../../stores/accountsStore';
import { accountSignature, type BodyEntry } from '../../stores/bodyStore';
import { composeStore } from '../../stores/composeStore';

export interface ReplyBarProps {
  thread: Thread;
  accountId: number | null;
  entry: BodyEntry | undefined;
  loading: boolean;
}

export function ReplyBar({ thread, accountId, entry, loading }: ReplyBarProps) {
  const disabled = accountId === null || loading;
  const html = entry?.html ?? null;
  const text = entry?.text ?? null;
  const signature = () => (accountId === null ? null : accountSignature(accountId));
  const email = () => accountsStore.getState().accounts.find((a) => a.id === accountId)?.email ?? '';
  return (
    <div className="reply-bar glass-surface" role="toolbar" aria-label="Reply">
      <Button variant="primary" size="sm" disabled={disabled} leading={<Reply size={15} />}
        onClick={() => composeStore.getState().openReply(thread, html, text, signature())}>
        Reply
      </Button>
      <Button variant="secondary" size="sm" disabled={disabled} leading={<ReplyAll size={15} />}
        onClick={() => composeStore.getState().openReplyAll(thread, html, text, email(), signature())}>
        Reply all
      </Button>
      <Button variant="secondary" size="sm" disabled={disabled} leading={<Forward size={15} />}
        onClick={() => composeStore.getState().openForward(thread, html, text, signature())}>
        Forward
      </Button>
    </div>
  );
}
