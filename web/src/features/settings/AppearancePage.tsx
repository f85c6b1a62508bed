import type { Theme } from '../../domain/theme';
import { usePrefsStore } from '../../stores/prefsStore';
import { PageHeader, SegmentedControl, SettingsRow, type SegmentOption } from './SettingsParts';

const THEMES: readonly SegmentOption<Theme>[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'black', label: 'Black' },
];

const PANES: readonly SegmentOption<'right' | 'off'>[] = [
  { value: 'right', label: 'Right' },
  { value: 'off', label: 'Off' },
];

export function AppearancePage() {
  const theme = usePrefsStore((s) => s.theme);
  const readingPane = usePrefsStore((s) => s.readingPane);
  const setTheme = usePrefsStore((s) => s.setTheme);
  const setReadingPane = usePrefsStore((s) => s.setReadingPane);
  return (
    <>
      <PageHeader title="Appearance" description="How Pelory looks on your machine." />
      <SettingsRow label="Theme" hint="Follow the system, or pin a specific mode.">
        <SegmentedControl label="Theme" value={theme} options={THEMES} onChange={setTheme} />
      </SettingsRow>
      <SettingsRow
        label="Reading pane"
        hint="Show the message reader next to the inbox list, or open messages full-width."
      >
        <SegmentedControl
          label="Reading pane"
          value={readingPane === 'right' ? 'right' : 'off'}
          options={PANES}
          onChange={setReadingPane}
        />
      </SettingsRow>
    </>
  );
}
