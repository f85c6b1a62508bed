// The window's size and position: restored before it is first shown, saved 500 ms after the last
// move or resize, never while it is maximised (apart from the maximised mark itself).
import { getSettings, saveSetting } from '../db/settings';
import { hostWindow } from '../host';
import type { Monitor, PhysicalPosition, PhysicalSize } from '../host/window';

export const MIN_RESTORED_WIDTH = 960;
export const MIN_RESTORED_HEIGHT = 600;
export const GEOMETRY_SAVE_DELAY_MS = 500;
export const GEOMETRY_KEYS = ['win_x', 'win_y', 'win_w', 'win_h', 'win_maximized'] as const;

/** The window operations this module uses; the host's by default, a fake in tests. */
export type WindowOps = Pick<
  typeof hostWindow,
  'availableMonitors' | 'setSize' | 'setPosition' | 'center' | 'maximize' | 'show' | 'isMaximized' | 'onMoved' | 'onResized'
>;

/** A stored integer: present, not empty and a finite number, truncated towards zero; else null. */
export function parseStoredInteger(value: string | null | undefined): number | null {
  if (value === null || value === undefined || value.trim() === '') return null;
  const n = Number(value);
  return Number.isFinite(n) ? Math.trunc(n) : null;
}

/** Whether the point lies on a connected monitor; an unreadable list counts as yes. */
export async function isOnSomeMonitor(
  x: number,
  y: number,
  win: WindowOps = hostWindow,
  monitorList: Promise<Monitor[]> = win.availableMonitors(),
): Promise<boolean> {
  try {
    const monitors = await monitorList;
    return monitors.some(
      ({ position: p, size: s }) => p.x <= x && x < p.x + s.width && p.y <= y && y < p.y + s.height,
    );
  } catch {
    return true;
  }
}

/** The reads restoreWindowState needs, started early so that they overlap the rest of start-up. */
export interface GeometryReads {
  stored: Promise<Record<string, string | null>>;
  monitors: Promise<Monitor[]>;
}

export function startGeometryReads(win: WindowOps = hostWindow): GeometryReads {
  const reads = { stored: getSettings(GEOMETRY_KEYS), monitors: win.availableMonitors() };
  // Awaited later; a failure is handled there.
  reads.stored.catch(() => {});
  reads.monitors.catch(() => {});
  return reads;
}

/** Never fails; ends with the window shown. */
export async function restoreWindowState(win: WindowOps = hostWindow, reads?: GeometryReads): Promise<void> {
  let stored: Record<string, string | null> = {};
  try {
    stored = await (reads?.stored ?? getSettings(GEOMETRY_KEYS));
  } catch {
    // all five count as missing
  }
  const x = parseStoredInteger(stored.win_x);
  const y = parseStoredInteger(stored.win_y);
  const w = parseStoredInteger(stored.win_w);
  const h = parseStoredInteger(stored.win_h);
  try {
    if (w !== null && h !== null && w >= MIN_RESTORED_WIDTH && h >= MIN_RESTORED_HEIGHT) {
      await win.setSize({ width: w, height: h });
    }
    if (x !== null && y !== null && (await isOnSomeMonitor(x, y, win, reads?.monitors))) await win.setPosition({ x, y });
    else await win.center();
    if (stored.win_maximized === '1') await win.maximize();
  } catch (e) {
    console.warn('restoreWindowState failed', e);
  }
  try {
    await win.show();
  } catch (e) {
    console.warn('window.show failed', e);
  }
}

const asStored = (n: number) => String(Math.trunc(n));

/** Maximised, or not when the question fails. */
const maximised = (win: WindowOps) => win.isMaximized().catch(() => false);

export async function attachWindowPersistence(win: WindowOps = hostWindow): Promise<void> {
  let moveTimer: ReturnType<typeof setTimeout> | null = null;
  let resizeTimer: ReturnType<typeof setTimeout> | null = null;
  try {
    await win.onMoved((position: PhysicalPosition) => {
      if (moveTimer !== null) clearTimeout(moveTimer);
      moveTimer = setTimeout(() => {
        moveTimer = null;
        void maximised(win).then((max) => {
          if (max) return;
          saveSetting('win_x', asStored(position.x));
          saveSetting('win_y', asStored(position.y));
        });
      }, GEOMETRY_SAVE_DELAY_MS);
    });
    await win.onResized((size: PhysicalSize) => {
      if (resizeTimer !== null) clearTimeout(resizeTimer);
      resizeTimer = setTimeout(() => {
        resizeTimer = null;
        win.isMaximized().then(
          (max) => saveSetting('win_maximized', max ? '1' : '0'),
          () => {},
        );
        void maximised(win).then((max) => {
          if (max) return;
          saveSetting('win_w', asStored(size.width));
          saveSetting('win_h', asStored(size.height));
        });
      }, GEOMETRY_SAVE_DELAY_MS);
    });
  } catch (e) {
    console.warn('attachWindowPersistence failed', e);
  }
}
