import { Download, MoreHorizontal, Upload } from 'lucide-react';
import { useRef, useState } from 'react';
import { MenuItem, MenuSurface } from '../../kit';

export interface AccountActionsMenuProps {
  onImport(): void;
  onExport(): void;
  exportDisabled: boolean;
}

export function AccountActionsMenu({ onImport, onExport, exportDisabled }: AccountActionsMenuProps) {
  const button = useRef<HTMLButtonElement>(null);
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const choose = (run: () => void) => () => {
    setAt(null);
    run();
  };
  return (
    <>
      <button
        ref={button}
        type="button"
        className="icon-button"
        aria-label="Account actions"
        title="Account actions"
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onClick={() => {
          const r = button.current?.getBoundingClientRect();
          setAt(at ? null : { x: r ? r.right - 200 : 0, y: r ? r.bottom + 4 : 0 });
        }}
      >
        <MoreHorizontal size={16} aria-hidden="true" />
      </button>
      {at ? (
        <MenuSurface x={at.x} y={at.y} onClose={() => setAt(null)} label="Account actions">
          <MenuItem icon={<Download size={15} />} label="Import accounts…" onClick={choose(onImport)} />
          <MenuItem icon={<Upload size={15} />} label="Export accounts…" onClick={choose(onExport)} disabled={exportDisabled} />
        </MenuSurface>
      ) : null}
    </>
  );
}
