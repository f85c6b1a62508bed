// A mail's HTML in a sandboxed frame of its own: sanitised, remote content held back until allowed,
// colours adapted to the theme. The frame runs no script; links leave through the host.
import { ImageOff } from 'lucide-react';
import { useCallback, useMemo, useRef } from 'react';
import {
  bundledInterUrls,
  cachedFrame,
  mailFrameDocument,
  mailLinkHref,
  readThemeColours,
  renderMailHtml,
} from '../../domain/mailHtml';
import { markPage, OPEN_MARKS } from '../../domain/pageMarks';
import { openMailLink } from '../../stores/mailLinks';
import { prefsStore } from '../../stores/prefsStore';
import './reader.css';

export interface MailHtmlViewProps {
  html: string;
  imagesKey: string;
  bottomInset?: number;
}

export function blockedImagesText(count: number): string {
  return `${count} ${count === 1 ? 'image' : 'images'} blocked to prevent tracking pixels.`;
}

export function MailHtmlView({ html, imagesKey, bottomInset = 0 }: MailHtmlViewProps) {
  const remoteImages = prefsStore((s) => s.remoteImages);
  const allowed = prefsStore((s) => s.allowedImages.includes(imagesKey));
  const theme = prefsStore((s) => s.theme);
  const showRemote = remoteImages === 'always' || allowed;

  // The theme class is on the root before this render, so the computed colours are the new ones. A mail
  // read again with the same colours and decision takes its frame from the cache: nothing runs but drawing.
  const { srcDoc, blocked } = useMemo(() => {
    const colours = readThemeColours();
    const key = [imagesKey, showRemote, colours.text, colours.background, colours.link, bottomInset].join('|');
    const frame = cachedFrame(key, html, () => {
      const rendered = renderMailHtml(html, showRemote, colours);
      const fonts = bundledInterUrls();
      return {
        srcDoc: mailFrameDocument({ body: rendered.html, showRemote, colours, bottomInset, fonts }),
        blocked: rendered.blocked,
      };
    });
    markPage(OPEN_MARKS.rendered);
    return frame;
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [html, imagesKey, theme, bottomInset, showRemote]);

  const frameRef = useRef<HTMLIFrameElement>(null);
  // WebKitGTK never delivers these events from the sandboxed frame; its links reach the host as
  // new-window requests instead. Where the events do arrive, this keeps the link from opening twice.
  const attachClicks = useCallback(() => {
    const doc = frameRef.current?.contentDocument;
    if (!doc) return;
    doc.addEventListener(
      'click',
      (event) => {
        const href = mailLinkHref(event.target as Node | null);
        if (href === null) return;
        event.preventDefault();
        openMailLink(href);
      },
      true,
    );
  }, []);

  const showBar = remoteImages === 'ask' && blocked > 0 && !showRemote;
  return (
    <div className="mail-html">
      {showBar && (
        <div className="mail-html__blocked" role="status">
          <ImageOff size={15} aria-hidden="true" />
          <span>{blockedImagesText(blocked)}</span>
          <button type="button" className="mail-html__load" onClick={() => prefsStore.getState().allowImagesFor(imagesKey)}>
            Load images
          </button>
        </div>
      )}
      <iframe
        ref={frameRef}
        className="mail-html__frame"
        title="Email content"
        sandbox="allow-same-origin allow-popups"
        srcDoc={srcDoc}
        onLoad={attachClicks}
      />
    </div>
  );
}
