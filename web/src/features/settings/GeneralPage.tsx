import { useState, type ReactNode } from 'react';
import type { RemoteImages } from '../../domain/preferences';
import { Button, TextInput } from '../../kit';
import { sendTestNotification } from '../../stores/settingsActions';
import { usePrefsStore } from '../../stores/prefsStore';
import { OutboxSection } from './OutboxSection';
import { SearchIndexSection } from './SearchIndexSection';
import { OnOff, PageHeader, SegmentedControl, SettingsRow, type SegmentOption } from './SettingsParts';

const SYNC_INTERVALS: readonly SegmentOption<number>[] = [
  { value: 0, label: 'Manual' },
  { value: 30000, label: '30s' },
  { value: 60000, label: '1m' },
  { value: 300000, label: '5m' },
  { value: 900000, label: '15m' },
];

const REMOTE_IMAGES: readonly SegmentOption<RemoteImages>[] = [
  { value: 'never', label: 'Never' },
  { value: 'ask', label: 'Ask' },
  { value: 'always', label: 'Always' },
];

const UNDO_SECONDS: readonly SegmentOption<number>[] = [
  { value: 0, label: 'Off' },
  { value: 5, label: '5s' },
  { value: 10, label: '10s' },
  { value: 30, label: '30s' },
];

function SendTest() {
  const [busy, setBusy] = useState(false);
  return (
    <Button
      size="sm"
      className="settings-small-button"
      disabled={busy}
      onClick={() => {
        setBusy(true);
        void sendTestNotification().finally(() => setBusy(false));
      }}
    >
      Send test
    </Button>
  );
}

type Prefs = ReturnType<typeof usePrefsStore.getState>;

interface Row {
  label: string;
  hint: string;
  control(p: Prefs): ReactNode;
}

const onOff = (label: string, read: (p: Prefs) => boolean, write: (p: Prefs, on: boolean) => void) => (p: Prefs) => (
  <OnOff label={label} value={read(p)} onChange={(on) => write(p, on)} />
);

function QuietHours({ p }: { p: Prefs }) {
  return (
    <div className="settings-inline">
      <OnOff label="Quiet hours" value={p.quietHoursEnabled} onChange={p.setQuietHoursEnabled} />
      {p.quietHoursEnabled ? (
        <span className="settings-time-range">
          <TextInput
            type="time"
            aria-label="Quiet hours start"
            className="settings-time"
            value={p.quietHoursStart}
            onChange={(e) => p.setQuietHoursStart(e.target.value)}
          />
          <span aria-hidden="true">–</span>
          <TextInput
            type="time"
            aria-label="Quiet hours end"
            className="settings-time"
            value={p.quietHoursEnd}
            onChange={(e) => p.setQuietHoursEnd(e.target.value)}
          />
        </span>
      ) : null}
    </div>
  );
}

const ROWS: readonly Row[] = [
  {
    label: 'Sync interval',
    hint: 'How often Pelory refreshes the active folder. Manual disables the background loop — triggers only on focus or network reconnect.',
    control: (p) => (
      <SegmentedControl label="Sync interval" value={p.syncIntervalMs} options={SYNC_INTERVALS} onChange={p.setSyncIntervalMs} />
    ),
  },
  {
    label: 'Desktop notifications',
    hint: "Toast alerts in the desktop's notification centre when new mail arrives and this window is not focused. Each names the account or address the mail was sent to.",
    control: (p) => (
      <div className="settings-inline">
        <OnOff label="Desktop notifications" value={p.notificationsEnabled} onChange={p.setNotificationsEnabled} />
        <SendTest />
      </div>
    ),
  },
  {
    label: 'Quiet hours',
    hint: 'Suppress notifications during this window. The range may wrap past midnight (e.g. 22:00 to 08:00).',
    control: (p) => <QuietHours p={p} />,
  },
  {
    label: 'Taskbar badge',
    hint: 'Red circle with unread count (1–99+) overlaid on the dock icon.',
    control: onOff('Taskbar badge', (p) => p.taskbarBadgeEnabled, (p, on) => p.setTaskbarBadgeEnabled(on)),
  },
  {
    label: 'Remote images',
    hint: "Many marketing emails embed 1×1 tracking pixels that signal when you opened the message. Blocking by default protects you; 'Ask' lets you load images per message.",
    control: (p) => (
      <SegmentedControl label="Remote images" value={p.remoteImages} options={REMOTE_IMAGES} onChange={p.setRemoteImages} />
    ),
  },
  {
    label: 'Launch at login',
    hint: "Start Pelory automatically when you sign in. Combine with 'Close to tray' for a silent background service.",
    control: onOff('Launch at login', (p) => p.launchAtLogin, (p, on) => p.setLaunchAtLogin(on)),
  },
  {
    label: 'Close to tray',
    hint: "Closing the window keeps Pelory running in the system tray so notifications and sync continue. Use 'Quit' in the tray menu to fully exit.",
    control: onOff('Close to tray', (p) => p.closeToTray, (p, on) => p.setCloseToTray(on)),
  },
  {
    label: 'Undo send',
    hint: "Hold outgoing messages for a few seconds so you can click 'Undo' in the toast and recover them before they leave.",
    control: (p) => (
      <SegmentedControl label="Undo send" value={p.undoSendSeconds} options={UNDO_SECONDS} onChange={p.setUndoSendSeconds} />
    ),
  },
  {
    label: 'Confirm before send',
    hint: "Ask one more time if the subject is empty, the recipient list is empty, or the body mentions an attachment you haven't added.",
    control: onOff('Confirm before send', (p) => p.confirmBeforeSend, (p, on) => p.setConfirmBeforeSend(on)),
  },
  {
    label: 'Mark messages as read on open',
    hint: 'When off, opening a thread no longer marks it as read on the server. Use the keyboard shortcut or the context menu to mark messages as read manually.',
    // Inverted: "On" is the preference `dont_mark_read_on_open` off.
    control: onOff('Mark messages as read on open', (p) => !p.dontMarkReadOnOpen, (p, on) => p.setDontMarkReadOnOpen(!on)),
  },
];

export function GeneralPage() {
  const p = usePrefsStore();
  return (
    <>
      <PageHeader title="General" description="Global behaviour of the app." />
      {ROWS.map((row) => (
        <SettingsRow key={row.label} label={row.label} hint={row.hint}>
          {row.control(p)}
        </SettingsRow>
      ))}
      <SearchIndexSection />
      <OutboxSection />
    </>
  );
}
