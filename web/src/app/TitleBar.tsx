// The page's own title bar. WebKitGTK ignores CSS app regions, so a primary press on the bar
// (outside its buttons) starts the window move itself, once the pointer moves with the button
// held: a press alone grabs nothing, so a double press reaches the page and toggles maximise.
import { Copy, Minus, Square, X } from 'lucide-react';
import { useEffect, useState, type ReactNode } from 'react';
import { hostWindow } from '../host';
import { classNames } from '../kit/classNames';
import { ProductMark } from './ProductMark';
import { hideToTray } from './windowLife';

/** How far the pointer moves with the button held before the press becomes a window move. */
export const DRAG_THRESHOLD_PX = 4;

export function onDragRegionPress(event: {
  button: number;
  detail: number;
  target: EventTarget | null;
  clientX: number;
  clientY: number;
}): void {
  if (event.button !== 0) return;
  const target = event.target instanceof Element ? event.target : null;
  if (!target?.closest('.drag-region') || target.closest('.no-drag')) return;
  if (event.detail >= 2) {
    hostWindow.toggleMaximize().catch((e: unknown) => console.error('toggleMaximize failed:', e));
    return;
  }
  const { clientX: x0, clientY: y0 } = event;
  const done = () => {
    window.removeEventListener('mousemove', onMove, true);
    window.removeEventListener('mouseup', done, true);
  };
  const onMove = (move: MouseEvent) => {
    if ((move.buttons & 1) === 0) return done();
    if (Math.hypot(move.clientX - x0, move.clientY - y0) < DRAG_THRESHOLD_PX) return;
    done();
    hostWindow.startDragging().catch(() => {});
  };
  window.addEventListener('mousemove', onMove, true);
  window.addEventListener('mouseup', done, true);
}

function TitleBarButton({
  label,
  onClick,
  close = false,
  children,
}: {
  label: string;
  onClick: () => void;
  close?: boolean;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={classNames('titlebar-button', close && 'titlebar-close')}
      onClick={onClick}
    >
      <span className="titlebar-button-hi">{children}</span>
    </button>
  );
}

function useMaximised(): boolean {
  const [maximised, setMaximised] = useState(false);
  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    const read = () =>
      hostWindow.isMaximized().then(
        (m) => live && setMaximised(m),
        () => {},
      );
    void read();
    hostWindow.onResized(() => void read()).then(
      (off) => (live ? (unlisten = off) : off()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return maximised;
}

export function TitleBar() {
  const maximised = useMaximised();
  return (
    <header className="titlebar drag-region" onMouseDown={(e) => onDragRegionPress(e.nativeEvent)}>
      <div className="titlebar-brand">
        <ProductMark />
        <span className="titlebar-name">Pelory</span>
      </div>
      <div className="titlebar-buttons no-drag">
        <TitleBarButton
          label="Minimize"
          onClick={() => hostWindow.minimize().catch((e: unknown) => console.error('minimize failed:', e))}
        >
          <Minus size={15} aria-hidden="true" />
        </TitleBarButton>
        <TitleBarButton
          label={maximised ? 'Restore' : 'Maximize'}
          onClick={() => hostWindow.toggleMaximize().catch((e: unknown) => console.error('toggleMaximize failed:', e))}
        >
          {maximised ? <Copy size={12} aria-hidden="true" /> : <Square size={12} aria-hidden="true" />}
        </TitleBarButton>
        <TitleBarButton
          label="Close"
          close
          onClick={() => void hideToTray()}
        >
          <X size={16} aria-hidden="true" />
        </TitleBarButton>
      </div>
    </header>
  );
}
