// "This is a mailing list": one-click, a mail to the list, or the list's page in the browser.
import { MailMinus } from 'lucide-react';
import { useState } from 'react';
import { unsubscribeLabel, unsubscribeRoute } from '../../domain/reader/unsubscribe';
import { errorText } from '../../stores/bodyStore';
import { composeUnsubscribeMail, openInBrowser, unsubscribeOneClick } from '../../stores/readerActions';
import { toast } from '../../stores/toastStore';
import type { UnsubscribeInfo } from '../../types/ipc';

export interface UnsubscribeBarProps {
  info: UnsubscribeInfo;
  sender: string;
  accountId: number;
  folderId: number;
  uid: number;
}

export function UnsubscribeBar({ info, sender, accountId, folderId, uid }: UnsubscribeBarProps) {
  const [running, setRunning] = useState(false);
  const [done, setDone] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const act = async () => {
    if (running || done) return;
    setError(null);
    const route = unsubscribeRoute(info);
    if (!route) return;
    if (route.kind === 'oneClick') {
      setRunning(true);
      try {
        await unsubscribeOneClick(route.url);
        setDone(true);
        toast.success(`Unsubscribed from ${sender}`);
      } catch (e) {
        setError(errorText(e));
        toast.error(`Unsubscribe failed: ${errorText(e)}`);
      } finally {
        setRunning(false);
      }
    } else if (route.kind === 'mailto') {
      await composeUnsubscribeMail(accountId, folderId, uid, route.target);
    } else {
      try {
        await openInBrowser(route.url);
      } catch (e) {
        setError(errorText(e));
        toast.error(`Could not open browser: ${errorText(e)}`);
      }
    }
  };

  return (
    <div className="unsubscribe-bar" role="region" aria-label="Mailing list">
      <MailMinus size={15} aria-hidden="true" />
      <span className="unsubscribe-bar__text">
        {done ? `You're unsubscribed from ${sender}.` : `This is a mailing list. You can stop receiving messages from ${sender}.`}
      </span>
      {error && (
        <span className="unsubscribe-bar__failed" title={error}>
          failed
        </span>
      )}
      {!done && (
        <button type="button" className="unsubscribe-bar__button" onClick={act} disabled={running}>
          {unsubscribeLabel(info, running)}
        </button>
      )}
    </div>
  );
}
