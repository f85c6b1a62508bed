// The pieces the first window does not draw, loaded the first time they are wanted: the composer with its editor,
// and the settings overlay with its pages (accounts and set-up, the Pelory account, backup, signature, rules,
// updates). Keeping them out of the start-up script keeps its parse off the first paint.
import { lazy, Suspense, useState, type ComponentType } from 'react';
import { useComposeStore } from '../stores/composeStore';

const ComposerChunk = lazy(() => import('../features/compose').then((m) => ({ default: m.Composer })));
const SettingsChunk = lazy(() => import('../features/settings').then((m) => ({ default: m.SettingsOverlay })));

function Loaded({ piece: Piece }: { piece: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Piece />
    </Suspense>
  );
}

/** The composer, from its first opening on; it then stays mounted, as it draws its questions after a close. */
export function LazyComposer() {
  const open = useComposeStore((s) => s.open);
  const [wanted, setWanted] = useState(open);
  if (open && !wanted) setWanted(true);
  return wanted || open ? <Loaded piece={ComposerChunk} /> : null;
}

/** The settings overlay: the layout draws it only while it is open. */
export function LazySettingsOverlay() {
  return <Loaded piece={SettingsChunk} />;
}
