// The right-hand pane: the selected conversation, one message in full or a column of cards.
import { Inbox } from 'lucide-react';
import { useEffect, useState } from 'react';
import { senderLabel } from '../../domain/reader/readerText';
import { accountsStore } from '../../stores/accountsStore';
import { bodyKey, bodyStore } from '../../stores/bodyStore';
import { mailListStore } from '../../stores/mailListStore';
import { prefsStore } from '../../stores/prefsStore';
import { saveEml } from '../../stores/readerActions';
import { toast } from '../../stores/toastStore';
import { BodyArea, MessageBars } from './BodyArea';
import { ConversationView } from './ConversationView';
import { MessageHeader } from './MessageHeader';
import { printThread } from './printThread';
import { ReaderToolbar } from './ReaderToolbar';
import { ReplyBar } from './ReplyBar';
import './reader.css';

export function messageCountText(count: number): string {
  return `${count} ${count === 1 ? 'message' : 'messages'}`;
}

function EmptyState() {
  return (
    <div className="reader-empty">
      <Inbox size={40} strokeWidth={1.4} aria-hidden="true" />
      <h2>Nothing selected</h2>
      <p>Pick a conversation from the list to read it here.</p>
    </div>
  );
}

export function ReaderPane() {
  const selectedId = prefsStore((s) => s.selectedThreadId);
  const thread = mailListStore((s) => s.threads.find((t) => t.id === selectedId) ?? null);
  const accountId = accountsStore((s) => s.activeAccountId);
  const folder = accountsStore((s) => s.folders.find((f) => f.id === s.activeFolderId) ?? null);
  const key = thread && accountId !== null && folder ? bodyKey(accountId, folder.path, thread.id) : null;
  const entry = bodyStore((s) => (key ? s.bodies[key] : undefined));
  const loading = bodyStore((s) => (key ? (s.loading[key] ?? false) : false));
  const error = bodyStore((s) => (key ? (s.errors[key] ?? null) : null));
  // A clear (an account saved) empties the store: the open message is fetched again, not left loading.
  const generation = bodyStore((s) => s.generation);
  const [savingEml, setSavingEml] = useState(false);

  useEffect(() => {
    if (selectedId === null || accountId === null || !folder) return;
    void bodyStore.getState().fetchBody(accountId, folder.path, selectedId);
  }, [selectedId, accountId, folder?.path, generation]);

  useEffect(() => {
    bodyStore.getState().setOnScreen(key ? [key] : []);
  }, [key]);

  if (!thread) return <EmptyState />;

  const sender = thread.participants[0] ?? '';
  const conversation = thread.memberUids.length > 1 && accountId !== null && folder !== null;
  const clearThen = (action: (id: number) => unknown) => () => {
    prefsStore.getState().selectThread(null);
    void action(thread.id);
  };
  const list = mailListStore.getState();
  const inSpam = folder?.specialUse === 'spam';

  const onSaveEml = async () => {
    if (savingEml || accountId === null || !folder) return;
    const outcome = await saveEml(accountId, folder.path, thread.id, thread.subject, () => setSavingEml(true));
    setSavingEml(false);
    if (outcome.kind === 'saved') toast.success('Message saved as .eml');
    else if (outcome.kind === 'failed') toast.error(`Could not save .eml: ${outcome.error}`);
  };

  // Read when Print is pressed: "Load images" changes the decision without drawing the pane again.
  const onPrint = () => {
    const { remoteImages, allowedImages } = prefsStore.getState();
    const showRemote = key !== null && (remoteImages === 'always' || allowedImages.includes(key));
    printThread({
      subject: thread.subject,
      sender: sender || 'Unknown',
      date: new Date(thread.lastMessageAt).toLocaleString(),
      html: entry?.html ?? null,
      text: entry?.text ?? null,
      snippet: thread.snippet,
      showRemote,
    });
  };

  const place = accountId !== null && folder ? { accountId, folderId: folder.id, folderPath: folder.path, uid: thread.id } : null;
  return (
    <div className="reader" aria-label="Message">
      <header className="reader-head">
        <div className="reader-head__titles">
          <h1 className="reader-head__subject">{thread.subject || '(no subject)'}</h1>
          <p className="reader-head__meta">
            {messageCountText(thread.messageCount)} · {thread.participants.map(senderLabel).join(', ')}
          </p>
        </div>
        <ReaderToolbar
          threadId={thread.id}
          starred={thread.isPinned}
          inSpam={inSpam}
          printDisabled={loading}
          emlDisabled={savingEml || accountId === null || !folder}
          savingEml={savingEml}
          onStar={() => void list.toggleStar(thread.id)}
          onPrint={onPrint}
          onSaveEml={() => void onSaveEml()}
          onArchive={clearThen(list.archiveThread)}
          onTrash={clearThen(list.trashThread)}
          onSpam={clearThen(inSpam ? list.markAsNotSpam : list.markAsSpam)}
        />
      </header>
      <div className="reader-body">
        {conversation && folder ? (
          <ConversationView key={thread.id} thread={thread} folderPath={folder.path} />
        ) : (
          // One card per message: its bars' states (unsubscribed, a save running or failed) stay with it.
          <article className="reader-card" key={key ?? thread.id}>
            <MessageHeader sender={sender} dateMs={thread.lastMessageAt || null} size={40} />
            {entry && <MessageBars entry={entry} sender={senderLabel(sender)} place={place} />}
            <div className="reader-card__body">
              <BodyArea entry={entry} loading={loading} error={error} imagesKey={key ?? ''} snippet={thread.snippet} inCard={false} />
            </div>
          </article>
        )}
      </div>
      <ReplyBar thread={thread} accountId={accountId} entry={entry} loading={loading} />
    </div>
  );
}
