import { useCallback, useEffect, useState } from 'react';
import { Button } from '../../kit';
import { usePrefsStore } from '../../stores/prefsStore';
import { deleteOutboxEntry, editOutboxEntry, outboxLines, readOutbox, type OutboxEntry } from '../../stores/settingsActions';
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
                </div>
                <div className="outbox-buttons">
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
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => {
                      if (!window.confirm('Delete this queued message permanently?')) return;
                      void deleteOutboxEntry(entry.row.id).then(reload);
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
