// The move-to-folder palette: opens for the preferences store's `moveTargetThreadId`.
import { Folder } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { accountsSeam, mailListSeam, type SeamFolder, type SeamThread } from '../app/seams';
import { useSeam } from '../app/useSeam';
import { usePrefsStore } from '../stores/prefsStore';
import { classNames } from './classNames';
import { useOpenWidget } from './openWidgets';

const NO_THREADS: readonly SeamThread[] = [];
const NO_FOLDERS: readonly SeamFolder[] = [];

/** The folders a thread can move to: its account's, minus its own, narrowed by the query. */
export function moveCandidates(thread: SeamThread, folders: readonly SeamFolder[], query: string): SeamFolder[] {
  const q = query.trim().toLowerCase();
  return folders.filter(
    (f) =>
      f.accountId === thread.accountId &&
      f.id !== thread.folderId &&
      (q === '' || f.name.toLowerCase().includes(q) || f.path.toLowerCase().includes(q)),
  );
}

export function MovePalette() {
  const targetId = usePrefsStore((s) => s.moveTargetThreadId);
  const closeMove = usePrefsStore((s) => s.closeMove);
  const threads = useSeam(mailListSeam, (s) => s.threads, NO_THREADS);
  const folders = useSeam(accountsSeam, (s) => s.folders, NO_FOLDERS);
  const thread = targetId === null ? undefined : threads.find((t) => t.id === targetId);
  if (!thread) return null;
  return <Palette key={thread.id} thread={thread} folders={folders} onClose={closeMove} />;
}

function Palette({ thread, folders, onClose }: { thread: SeamThread; folders: readonly SeamFolder[]; onClose: () => void }) {
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const rows = useMemo(() => moveCandidates(thread, folders, query), [thread, folders, query]);
  const at = Math.min(highlight, Math.max(rows.length - 1, 0));

  useOpenWidget(true);
  useEffect(() => input.current?.focus(), []);

  const move = (folder: SeamFolder | undefined) => {
    if (!folder) return;
    mailListSeam()?.getState().moveToFolder(thread.id, folder.path);
    onClose();
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLInputElement>) => {
    let handled = true;
    if (event.key === 'Escape') onClose();
    else if (event.key === 'ArrowDown') setHighlight(Math.min(at + 1, Math.max(rows.length - 1, 0)));
    else if (event.key === 'ArrowUp') setHighlight(Math.max(at - 1, 0));
    else if (event.key === 'Enter') move(rows[at]);
    else handled = false;
    if (handled) {
      event.preventDefault();
      event.stopPropagation();
    }
  };

  return createPortal(
    <div className="palette-layer no-drag" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="palette-panel glass-surface glass-in" role="dialog" aria-label="Move to folder">
        <input
          ref={input}
          className="palette-input"
          placeholder="Move to folder…"
          aria-label="Move to folder"
          value={query}
          role="combobox"
          aria-expanded="true"
          aria-controls="move-palette-rows"
          aria-activedescendant={rows[at] ? `move-row-${rows[at].id}` : undefined}
          onChange={(e) => {
            setQuery(e.target.value);
            setHighlight(0);
          }}
          onKeyDown={onKeyDown}
        />
        <div id="move-palette-rows" className="palette-rows" role="listbox">
          {rows.length === 0 ? (
            <div className="palette-empty">No matching folders.</div>
          ) : (
            rows.map((f, i) => (
              <div
                key={f.id}
                id={`move-row-${f.id}`}
                role="option"
                aria-selected={i === at}
                className={classNames('palette-row', i === at && 'palette-row-active')}
                onMouseEnter={() => setHighlight(i)}
                onClick={() => move(f)}
              >
                <Folder size={15} className="palette-row-icon" aria-hidden="true" />
                <span className="palette-row-name">{f.name}</span>
                {f.path !== f.name ? <span className="palette-row-path">{f.path}</span> : null}
              </div>
            ))
          )}
        </div>
        <div className="palette-footer">
          <span>↑↓ to navigate</span>
          <span>Enter to move · Esc to cancel</span>
        </div>
      </div>
    </div>,
    document.body,
  );
}
