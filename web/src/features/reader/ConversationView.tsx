// A conversation as a column of cards, oldest first; only the newest starts expanded.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { senderLabel, shortDate } from '../../domain/reader/readerText';
import type { Thread } from '../../domain/threading';
import { Avatar } from '../../kit';
import { bodyKey, bodyStore } from '../../stores/bodyStore';
import { conversationRows, type ConversationRow } from '../../stores/conversationRows';
import { BodyArea, LoadingMessage, MessageBars } from './BodyArea';
import { MessageHeader } from './MessageHeader';

export interface CardFacts {
  sender: string;
  dateMs: number | null;
  snippet: string;
  unread: boolean;
}

/** What a card shows of a member: its row, else (for the newest only) the thread's own facts. */
export function cardFacts(thread: Thread, uid: number, row: ConversationRow | undefined): CardFacts {
  const newest = uid === thread.id;
  return {
    sender: row?.fromAddress || (newest ? (thread.participants[0] ?? 'Unknown') : 'Unknown'),
    dateMs: row?.receivedAt ? row.receivedAt * 1000 : newest && thread.lastMessageAt ? thread.lastMessageAt : null,
    snippet: row?.snippet ?? (newest ? thread.snippet : ''),
    unread: row?.isUnread ?? false,
  };
}

interface CardProps {
  thread: Thread;
  uid: number;
  facts: CardFacts;
  expanded: boolean;
  folderPath: string;
  onToggle(): void;
}

function MessageCard({ thread, uid, facts, expanded, folderPath, onToggle }: CardProps) {
  const key = bodyKey(thread.accountId, folderPath, uid);
  const entry = bodyStore((s) => s.bodies[key]);
  const loading = bodyStore((s) => s.loading[key] ?? false);
  const error = bodyStore((s) => s.errors[key] ?? null);
  const label = senderLabel(facts.sender);
  // An expanded card whose body went with a clear fetches it again (the pane fetches the newest member's).
  const generation = bodyStore((s) => s.generation);
  const seenGeneration = useRef(generation);
  useEffect(() => {
    if (seenGeneration.current === generation) return;
    seenGeneration.current = generation;
    if (expanded && uid !== thread.id) void bodyStore.getState().fetchBody(thread.accountId, folderPath, uid);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [generation]);

  if (!expanded)
    return (
      <button type="button" className="conversation-card conversation-card--collapsed" aria-label="Expand message" onClick={onToggle}>
        <Avatar name={label} address={facts.sender} size={28} />
        <span className={facts.unread ? 'conversation-card__sender is-unread' : 'conversation-card__sender'}>{label}</span>
        <span className="conversation-card__snippet">{facts.snippet}</span>
        {facts.dateMs ? <time className="conversation-card__date">{shortDate(facts.dateMs)}</time> : null}
      </button>
    );

  const place = { accountId: thread.accountId, folderId: thread.folderId, folderPath, uid };
  return (
    <article className="conversation-card conversation-card--expanded" data-uid={uid}>
      <button type="button" className="conversation-card__head" aria-label="Collapse message" onClick={onToggle}>
        <MessageHeader sender={facts.sender} dateMs={facts.dateMs} size={36} />
      </button>
      {entry ? (
        <>
          <MessageBars entry={entry} sender={label} place={place} />
          <BodyArea entry={entry} loading={false} error={null} imagesKey={key} snippet={facts.snippet} inCard />
        </>
      ) : error && !loading ? (
        <div className="reader-state reader-state--error" title={error}>
          <span>Could not load message</span>
          <button type="button" className="link-button" onClick={() => void bodyStore.getState().fetchBody(thread.accountId, folderPath, uid)}>
            Retry
          </button>
        </div>
      ) : (
        <LoadingMessage />
      )}
    </article>
  );
}

export function ConversationView({ thread, folderPath }: { thread: Thread; folderPath: string }) {
  const members = [...thread.memberUids].reverse();
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(() => new Set([thread.id]));
  const [rows, setRows] = useState<Map<number, ConversationRow>>(new Map());
  const newestRef = useRef<HTMLDivElement>(null);
  const memberKey = thread.memberUids.join(',');

  useEffect(() => {
    let current = true;
    conversationRows(thread.folderId, thread.memberUids)
      .then((found) => current && setRows(found))
      .catch(() => current && setRows(new Map()));
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [thread.folderId, memberKey]);

  useLayoutEffect(() => {
    newestRef.current?.scrollIntoView({ block: 'start' });
  }, []);

  useEffect(() => {
    bodyStore.getState().setOnScreen([...expanded].map((uid) => bodyKey(thread.accountId, folderPath, uid)));
  }, [expanded, thread.accountId, folderPath]);

  const toggle = (uid: number) => {
    if (expanded.has(uid)) {
      const next = new Set(expanded);
      next.delete(uid);
      setExpanded(next);
      return;
    }
    void bodyStore.getState().fetchBody(thread.accountId, folderPath, uid);
    setExpanded(new Set([...expanded, uid]));
  };

  return (
    <div className="conversation">
      {members.map((uid) => (
        <div
          key={uid}
          ref={uid === thread.id ? newestRef : undefined}
          className={expanded.has(uid) ? 'conversation__slot' : 'conversation__slot conversation__slot--collapsed'}
        >
          <MessageCard
            thread={thread}
            uid={uid}
            facts={cardFacts(thread, uid, rows.get(uid))}
            expanded={expanded.has(uid)}
            folderPath={folderPath}
            onToggle={() => toggle(uid)}
          />
        </div>
      ))}
    </div>
  );
}
