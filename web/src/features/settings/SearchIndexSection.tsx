import { useState } from 'react';
import { Button } from '../../kit';
import { indexActiveFolder, isIndexing, type IndexProgress } from '../../stores/settingsActions';
import { SettingsRow } from './SettingsParts';

export function SearchIndexSection() {
  const [progress, setProgress] = useState<IndexProgress | null>(null);
  const [running, setRunning] = useState(isIndexing());
  const start = () => {
    setRunning(true);
    void indexActiveFolder(setProgress).finally(() => {
      setRunning(false);
      setProgress(null);
    });
  };
  return (
    <SettingsRow
      label="Index message bodies"
      hint="Pre-fetches every message body in the active folder so full-text search covers them. Otherwise bodies are only indexed when you open each message."
    >
      <Button size="sm" disabled={running} onClick={start}>
        {running && progress ? `Indexing ${progress.done} / ${progress.total}…` : 'Index now'}
      </Button>
    </SettingsRow>
  );
}
