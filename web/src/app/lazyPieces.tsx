// The pieces the first window does not draw, out of the start-up script so that their parse stays off the first
// paint: the composer with its editor, loaded once the first frame is out and then kept mounted (it opens on the
// first request as before, and draws its questions after a close); the settings overlay with its pages (accounts
// and set-up, the Pelory account, backup, signature, rules, updates), loaded when first opened.
import { lazy, Suspense, useEffect, useState, type ComponentType } from 'react';
import { useComposeStore } from '../stores/composeStore';

const loadComposer = () => import('../features/compose').then((m) => ({ default: m.Composer }));
const ComposerChunk = lazy(loadComposer);
const SettingsChunk = lazy(() => import('../features/settings').then((m) => ({ default: m.SettingsOverlay })));

function Loaded({ piece: Piece }: { piece: ComponentType }) {
  return (
    <Suspense fallback={null}>
      <Piece />
    </Suspense>
  );
}

/** The composer: mounted once the first frame is drawn, or at once when asked for before. */
export function LazyComposer() {
  const open = useComposeStore((s) => s.open);
  const [wanted, setWanted] = useState(open);
  if (open && !wanted) setWanted(true);
  useEffect(() => {
    // The second callback runs once the frame holding the first drawing has been produced.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => void loadComposer().then(() => setWanted(true), () => setWanted(true)), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);
  return wanted ? <Loaded piece={ComposerChunk} /> : null;
}

/** The settings overlay: the layout draws it only while it is open. */
export function LazySettingsOverlay() {
  return <Loaded piece={SettingsChunk} />;
}
