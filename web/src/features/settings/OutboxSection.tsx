import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../kit';
import { usePrefsStore } from '../../stores/prefsStore';
import {
  deleteOutboxEntry,
  editOutboxEntry,
  outboxLines,
  readOutbox,
  sendOutboxEntryAgain,
  type OutboxEntry,
} from '../../stores/settingsActions';

/** An entry found in sending at start: it may have gone out, so only the user sends it again. */
export const INTERRUPTED_TEXT = 'Interrupted while sending';
const INTERRUPTED_HINT = 'Pelory ended while this message was being sent: it may already have gone out.';
import { SettingsRow } from './SettingsParts';

export function OutboxSection() {
  const [entries, setEntries] = useState<OutboxEntry[]>([]);
  const closeSettings = usePrefsStore((s) => s.closeSettings);
  const reload = useCallback(() => {
    void readOutbox().then(setEntries);
  }, []);
  useEffect(reload, [reload]);

  return (
    <SettingsRow
      label="Outbox"
      hint="Messages waiting to go out — scheduled sends and mail queued while offline. Sending retries automatically every minute and when the connection returns."
    >
      {entries.length === 0 ? (
        <span className="settings-muted">Empty</span>
      ) : (
        <ul className="outbox-list" aria-label="Outbox">
          {entries.map((entry) => {
            const lines = outboxLines(entry);
            return (
              <li key={entry.row.id} className="outbox-entry">
                <div className="outbox-text">
                  <div className="outbox-subject">{lines.subject}</div>
                  <div className="outbox-detail">{lines.detail}</div>
                  {entry.interrupted && (
                    <div className="outbox-detail" title={INTERRUPTED_HINT}>
                      {INTERRUPTED_TEXT}
                    </div>
                  )}
                </div>
                <div className="outbox-buttons">
                  {entry.interrupted ? (
                    <Button size="sm" variant="ghost" onClick={() => void sendOutboxEntryAgain(entry).then(reload)}>
                      Send again
                    </Button>
                  ) : (
                    <Button
                      size="sm"
                      variant="ghost"
                      onClick={() =>
                        void editOutboxEntry(entry).then((opened) => {
                          if (opened) closeSettings();
                        })
                      }
                    >
                      Edit
                    </Button>
                  )}
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => {
                      if (!window.confirm('Delete this queued message permanently?')) return;
                      void deleteOutboxEntry(entry).then(reload);
                    }}
                  >
                    Delete
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </SettingsRow>
  );
}
