import { Button } from '../../kit';
import { indexActiveFolder, indexRunStore } from '../../stores/settingsActions';
import { SettingsRow } from './SettingsParts';

export function SearchIndexSection() {
  const running = indexRunStore((s) => s.running);
  const progress = indexRunStore((s) => s.progress);
  return (
    <SettingsRow
      label="Index message bodies"
      hint="Pre-fetches every message body in the active folder so full-text search covers them. Otherwise bodies are only indexed when you open each message."
    >
      <Button size="sm" disabled={running} onClick={() => void indexActiveFolder()}>
        {running && progress ? `Indexing ${progress.done} / ${progress.total}…` : 'Index now'}
      </Button>
    </SettingsRow>
  );
}
