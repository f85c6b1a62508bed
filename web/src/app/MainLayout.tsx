// The main window: the title bar over the grid of sidebar, list, splitter and reader; the
// composer, the move palette and the toasts above them.
import { useEffect } from 'react';
import { keyBelongsToWidget } from '../kit/openWidgets';
import { MovePalette } from '../kit/MovePalette';
import { ToastStack } from '../kit/ToastStack';
import { usePrefsStore } from '../stores/prefsStore';
import { ListSplitter } from './ListSplitter';
import * as mount from './mount';
import { composeSeam } from './seams';
import { TitleBar } from './TitleBar';
import { useSeam } from './useSeam';

export const SIDEBAR_WIDTH = 240;
export const SIDEBAR_COLLAPSED_WIDTH = 64;
export const SPLITTER_WIDTH = 6;
export const COMPOSE_DOCK_ID = 'compose-dock';

function Slot({ piece: Piece }: { piece: mount.Slot }) {
  return Piece ? <Piece /> : null;
}

/** Escape closes the settings overlay, unless a dialog, menu or palette over it takes the key. */
function useSettingsEscape(open: boolean, close: () => void): void {
  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || keyBelongsToWidget(event)) return;
      event.preventDefault();
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open, close]);
}

export function MainLayout() {
  const settingsOpen = usePrefsStore((s) => s.settingsOpen);
  const closeSettings = usePrefsStore((s) => s.closeSettings);
  const readingPane = usePrefsStore((s) => s.readingPane);
  const sidebarCollapsed = usePrefsStore((s) => s.sidebarCollapsed);
  const listWidth = usePrefsStore((s) => s.messageListWidth);
  const setListWidth = usePrefsStore((s) => s.setMessageListWidth);
  const docked = useSeam(composeSeam, (s) => s.composerDocked, false);
  useSettingsEscape(settingsOpen, closeSettings);

  const sidebarWidth = sidebarCollapsed ? SIDEBAR_COLLAPSED_WIDTH : SIDEBAR_WIDTH;
  const paneRight = readingPane === 'right';
  const columns = settingsOpen
    ? '1fr'
    : paneRight
      ? `${sidebarWidth}px ${listWidth}px ${SPLITTER_WIDTH}px minmax(0, 1fr)`
      : `${sidebarWidth}px minmax(0, 1fr)`;

  return (
    <div className="main-window">
      <TitleBar />
      <div className="main-grid" style={{ gridTemplateColumns: columns }} data-pane={readingPane}>
        {settingsOpen ? (
          <section className="main-settings" aria-label="Settings">
            <Slot piece={mount.SettingsOverlay} />
          </section>
        ) : (
          <>
            <aside className="main-sidebar bg-sidebar" aria-label="Mailboxes">
              <Slot piece={mount.Sidebar} />
            </aside>
            <section className="main-list" aria-label="Conversations">
              <Slot piece={mount.MessageList} />
            </section>
            {paneRight ? (
              <>
                <ListSplitter value={listWidth} onChange={setListWidth} />
                <section className="main-reader" aria-label="Reader">
                  {docked ? <div id={COMPOSE_DOCK_ID} className="compose-dock" /> : <Slot piece={mount.Reader} />}
                </section>
              </>
            ) : null}
          </>
        )}
      </div>
      <Slot piece={mount.Composer} />
      <MovePalette />
      <ToastStack />
    </div>
  );
}
