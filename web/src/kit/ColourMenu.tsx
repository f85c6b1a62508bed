import { Check, RotateCcw, Users } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { DEFAULT_ACCOUNT_COLOUR, NAMED_COLOURS } from '../domain/avatar';
import { MenuDivider, MenuItem, MenuSurface } from './Menu';

/** A sidebar entry as the colour menu sees it. */
export interface ColourEntry {
  accountId: number;
  address: string;
  email: string;
  color: string | null;
}

export interface ColourMenuState<E extends ColourEntry = ColourEntry> {
  x: number;
  y: number;
  view: E;
  fromKeyboard: boolean;
}

export interface ColourMenuProps<E extends ColourEntry = ColourEntry> {
  state: ColourMenuState<E>;
  peers: readonly E[];
  onClose: () => void;
  onPick: (entries: E[], colour: string | null) => void;
}

const isDefault = (colour: string | null) => !colour || colour.toUpperCase() === DEFAULT_ACCOUNT_COLOUR;

const RING_FORWARD: Record<string, 1 | -1> = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function ColourMenu<E extends ColourEntry>({ state, peers, onClose, onPick }: ColourMenuProps<E>) {
  const { view } = state;
  const surface = useRef<HTMLDivElement>(null);
  const current = (view.color ?? '').toUpperCase();
  const domain = view.address.slice(view.address.lastIndexOf('@') + 1).toLowerCase();
  const showAll =
    !isDefault(view.color) && peers.length > 1 && peers.some((p) => (p.color ?? '').toUpperCase() !== current);
  const showAutomatic = !isDefault(view.color);

  const buttons = () => [...(surface.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])];

  useEffect(() => {
    if (!state.fromKeyboard) return;
    const all = buttons();
    (all.find((b) => b.dataset.colour === current) ?? all[0])?.focus();
    // Only when it opens.
  }, []);

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const step = RING_FORWARD[event.key];
    if (!step || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();
    event.stopPropagation();
    const all = buttons();
    if (all.length === 0) return;
    const at = all.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? (step > 0 ? 0 : all.length - 1) : (at + step + all.length) % all.length;
    all[next].focus();
  };

  const pick = (entries: E[], colour: string | null) => {
    onClose();
    onPick(entries, colour);
  };

  return (
    <MenuSurface
      x={state.x}
      y={state.y}
      onClose={onClose}
      label={`Color of ${view.email}`}
      className="colour-menu"
      onKeyDown={onKeyDown}
      surfaceRef={surface}
    >
      <div className="colour-grid" role="radiogroup" aria-label="Colors">
        {NAMED_COLOURS.map(({ name, colour }) => {
          const checked = colour === current;
          return (
            <button
              key={colour}
              type="button"
              role="radio"
              aria-checked={checked}
              aria-label={name}
              title={name}
              data-colour={colour}
              className="colour-swatch"
              style={{ background: colour }}
              onClick={() => pick([view], colour)}
            >
              {checked ? <Check size={14} strokeWidth={3} aria-hidden="true" /> : null}
            </button>
          );
        })}
      </div>
      {showAll || showAutomatic ? <MenuDivider /> : null}
      {showAll ? (
        <MenuItem icon={<Users size={15} />} label={`Use this color for all @${domain}`} onClick={() => pick([...peers], view.color)} />
      ) : null}
      {showAutomatic ? <MenuItem icon={<RotateCcw size={15} />} label="Automatic color" onClick={() => pick([view], null)} /> : null}
    </MenuSurface>
  );
}
