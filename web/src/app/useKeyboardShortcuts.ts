// The one window-wide key handler of the main window: reads the state, asks shortcutFor, acts.
import { useEffect } from 'react';
import { shortcutFor, type ShortcutAction } from '../domain/shortcuts';
import { ipcClient } from '../ipc/ipcClient';
import { keyBelongsToWidget } from '../kit/openWidgets';
import { prefsStore } from '../stores/prefsStore';
import { bodyToQuote } from './bodyToQuote';
import { accountsSeam, composeSeam, mailListSeam, type SeamThread } from './seams';

export const SEARCH_FIELD_ID = 'pelory-titlebar-search';

export function isEditableTarget(element: EventTarget | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  const tag = element.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || element.isContentEditable;
}

function focusSearchField(): void {
  const field = document.getElementById(SEARCH_FIELD_ID);
  if (field instanceof HTMLInputElement) {
    field.focus();
    field.select();
  }
}

function activeAccount() {
  const accounts = accountsSeam()?.getState();
  return accounts?.accounts.find((a) => a.id === accounts.activeAccountId) ?? null;
}

/** Opens the composer once the newest message's body is in, so the quote holds its text. */
async function answer(kind: 'reply' | 'replyAll' | 'forward', thread: SeamThread): Promise<void> {
  const body = await bodyToQuote(thread);
  const compose = composeSeam()?.getState();
  if (!compose) return;
  const html = body?.html ?? null;
  const text = body?.text ?? null;
  const account = activeAccount();
  const signature = account?.signatureHtml ?? null;
  if (kind === 'reply') compose.openReply(thread, html, text, signature);
  else if (kind === 'forward') compose.openForward(thread, html, text, signature);
  else if (account) compose.openReplyAll(thread, html, text, account.email, signature);
}

export function runShortcut(action: ShortcutAction): void {
  const prefs = prefsStore.getState();
  const mail = mailListSeam()?.getState();
  const compose = composeSeam()?.getState();
  const threadOf = (id: number) => mail?.threads.find((t) => t.id === id);
  switch (action.type) {
    case 'quit':
      ipcClient.appQuit().catch(() => {});
      return;
    case 'focusSearch':
      return focusSearchField();
    case 'selectRange':
      return prefs.selectRange(action.id, action.orderedIds);
    case 'setCategory':
      return prefs.setActiveCategory(action.category);
    case 'select':
      return prefs.selectThread(action.id);
    case 'clearSelection':
      return prefs.clearSelection();
    case 'toggleSelection':
      return prefs.toggleSelection(action.id);
    case 'compose':
      compose?.composeFromActive();
      return;
    case 'reply':
    case 'replyAll':
    case 'forward': {
      const thread = threadOf(action.threadId);
      if (!thread || !compose) return;
      void answer(action.type, thread);
      return;
    }
    case 'archiveMany':
      prefs.clearSelection();
      mail?.archiveMany(action.ids);
      return;
    case 'trashMany':
      prefs.clearSelection();
      mail?.trashMany(action.ids);
      return;
    case 'starMany':
      mail?.toggleStarMany(action.ids);
      return;
    case 'archive':
      prefs.selectThread(null);
      mail?.archiveThread(action.id);
      return;
    case 'trash':
      prefs.selectThread(null);
      mail?.trashThread(action.id);
      return;
    case 'star':
      mail?.toggleStar(action.id);
      return;
    case 'importance':
      mail?.toggleImportance(action.id);
      return;
    case 'move':
      prefs.openMove(action.id);
      return;
  }
}

export function handleShortcutKey(event: KeyboardEvent): void {
  // A key an open dialog, menu or palette handled, or any key while one is open, is theirs.
  if (event.defaultPrevented) return;
  const quitting = (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && (event.key === 'q' || event.key === 'Q');
  if (!quitting && keyBelongsToWidget(event)) return;

  const prefs = prefsStore.getState();
  const accounts = accountsSeam()?.getState();
  const outcome = shortcutFor(
    {
      key: event.key,
      ctrlKey: event.ctrlKey,
      metaKey: event.metaKey,
      shiftKey: event.shiftKey,
      altKey: event.altKey,
      targetEditable: isEditableTarget(event.target),
    },
    {
      settingsOpen: prefs.settingsOpen,
      composerShown: composeSeam()?.getState().composerShown ?? false,
      starredView: prefs.starredView,
      activeCategory: prefs.activeCategory,
      selectedThreadId: prefs.selectedThreadId,
      selectedIds: prefs.selectedIds,
      selectionAnchorId: prefs.selectionAnchorId,
      threads: mailListSeam()?.getState().threads ?? [],
      hasActiveAccount: !!accounts && accounts.accounts.some((a) => a.id === accounts.activeAccountId),
    },
  );
  if (outcome.preventDefault) event.preventDefault();
  if (outcome.action) runShortcut(outcome.action);
}

/** Installs the handler for as long as the main window component is mounted. */
export function useKeyboardShortcuts(): void {
  useEffect(() => {
    window.addEventListener('keydown', handleShortcutKey);
    return () => window.removeEventListener('keydown', handleShortcutKey);
  }, []);
}
