// A message's bars and body, or its loading and failure states.
import { Loader2 } from 'lucide-react';
import type { BodyEntry } from '../../stores/bodyStore';
import { AttachmentBar } from './AttachmentBar';
import { MessageBodyView } from './MessageBodyView';
import { UnsubscribeBar } from './UnsubscribeBar';

export interface MessagePlace {
  accountId: number;
  folderId: number;
  folderPath: string;
  uid: number;
}

export function MessageBars({ entry, sender, place }: { entry: BodyEntry; sender: string; place: MessagePlace | null }) {
  return (
    <>
      {entry.unsubscribe && place && (
        <UnsubscribeBar info={entry.unsubscribe} sender={sender} accountId={place.accountId} folderId={place.folderId} uid={place.uid} />
      )}
      {entry.attachments.length > 0 && place && (
        <AttachmentBar attachments={entry.attachments} accountId={place.accountId} folderPath={place.folderPath} uid={place.uid} />
      )}
    </>
  );
}

export function LoadingMessage() {
  return (
    <div className="reader-state" role="status">
      <Loader2 size={16} className="animate-spin" aria-hidden="true" />
      <span>Loading message…</span>
    </div>
  );
}

export function BodyArea(props: {
  entry: BodyEntry | undefined;
  loading: boolean;
  error: string | null;
  imagesKey: string;
  snippet: string;
  inCard: boolean;
}) {
  if (props.loading || (!props.entry && !props.error)) return <LoadingMessage />;
  if (!props.entry)
    return (
      <div className="reader-state reader-state--error" role="alert">
        <strong>Could not load message</strong>
        <span>{props.error}</span>
      </div>
    );
  return <MessageBodyView entry={props.entry} imagesKey={props.imagesKey} snippet={props.snippet} inCard={props.inCard} />;
}
