// One message's body: its HTML in the mail frame, else its text, else the list's snippet.
import type { BodyEntry } from '../../stores/bodyStore';
import { AutoHeightBody } from './AutoHeightBody';
import { MailHtmlView } from './MailHtmlView';

export const SINGLE_VIEW_INSET = 64;

export interface MessageBodyViewProps {
  entry: BodyEntry;
  imagesKey: string;
  snippet: string;
  /** A conversation card sizes itself to its body; the single view fills the pane. */
  inCard: boolean;
}

export function MessageBodyView({ entry, imagesKey, snippet, inCard }: MessageBodyViewProps) {
  if (entry.html) {
    if (inCard)
      return (
        <AutoHeightBody html={entry.html}>
          <MailHtmlView html={entry.html} imagesKey={imagesKey} />
        </AutoHeightBody>
      );
    return <MailHtmlView html={entry.html} imagesKey={imagesKey} bottomInset={SINGLE_VIEW_INSET} />;
  }
  if (entry.text) return <pre className="reader-text">{entry.text}</pre>;
  return <p className="reader-empty-body">{snippet || 'No content.'}</p>;
}
