// A conversation's context menu, kept inside the window as a 200 × 320 box.
import { Archive, Flag, FolderInput, Forward, MailCheck, Reply, Star, Trash2 } from 'lucide-react';
import { bodyToQuote } from '../../app/bodyToQuote';
import { composeSeam } from '../../app/seams';
import type { Thread } from '../../domain/threading';
import { MenuDivider, MenuItem, MenuSurface } from '../../kit';
import { accountsStore } from '../../stores/accountsStore';
import { useMailListStore } from '../../stores/mailListStore';
import { usePrefsStore } from '../../stores/prefsStore';
import { menuPosition, MENU_HEIGHT, MENU_WIDTH } from './listModel';

export interface ThreadMenuProps {
  thread: Thread;
  x: number;
  y: number;
  fromKeyboard?: boolean;
  onClose(): void;
}

export function ThreadMenu({ thread, x, y, fromKeyboard = false, onClose }: ThreadMenuProps) {
  const at = menuPosition(x, y, window.innerWidth, window.innerHeight);
  const run = (action: () => unknown) => () => {
    onClose();
    try {
      const result = action();
      if (result instanceof Promise) result.catch(() => {});
    } catch (e) {
      console.warn('context-menu action failed:', e);
    }
  };
  const store = useMailListStore.getState();
  // The composer opens once the body is in, so the quote holds the message's text.
  const answer = async (kind: 'reply' | 'forward') => {
    const body = await bodyToQuote(thread);
    const compose = composeSeam()?.getState();
    if (!compose) return;
    const account = accountsStore.getState().accounts.find((a) => a.id === thread.accountId);
    const args = [thread, body?.html ?? null, body?.text ?? null, account?.signatureHtml ?? null] as const;
    return kind === 'reply' ? compose.openReply(...args) : compose.openForward(...args);
  };
  return (
    <MenuSurface x={at.left} y={at.top} onClose={onClose} label="Conversation" keepInside={false} className="thread-menu" fromKeyboard={fromKeyboard}>
      <div style={{ width: MENU_WIDTH, maxHeight: MENU_HEIGHT }} className="thread-menu-box">
        <MenuItem icon={<Reply size={14} />} label="Reply" onClick={run(() => answer('reply'))} />
        <MenuItem icon={<Forward size={14} />} label="Forward" onClick={run(() => answer('forward'))} />
        <MenuDivider />
        <MenuItem icon={<Archive size={14} />} label="Archive" onClick={run(() => store.archiveThread(thread.id))} />
        <MenuItem icon={<Trash2 size={14} />} label="Move to Trash" danger onClick={run(() => store.trashThread(thread.id))} />
        <MenuItem icon={<FolderInput size={14} />} label="Move to folder…" onClick={run(() => usePrefsStore.getState().openMove(thread.id))} />
        <MenuDivider />
        <MenuItem
          icon={<Star size={14} />}
          label={thread.isPinned ? 'Unstar' : 'Star'}
          onClick={run(() => store.toggleStar(thread.id))}
        />
        <MenuItem
          icon={<Flag size={14} />}
          label={thread.isImportant ? 'Remove flag' : 'Flag as important'}
          onClick={run(() => store.toggleImportance(thread.id))}
        />
        <MenuDivider />
        {thread.hasUnread ? (
          <MenuItem icon={<MailCheck size={14} />} label="Mark as read" onClick={run(() => store.markRead(thread.id, { force: true }))} />
        ) : (
          <MenuItem icon={<MailCheck size={14} />} label="Mark as unread" disabled onClick={() => {}} />
        )}
      </div>
    </MenuSurface>
  );
}
