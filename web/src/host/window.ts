// Operations on the main window. Sizes and positions are physical pixels.
import { invoke, listen, type UnlistenFn } from './bridge';

export interface PhysicalSize {
  width: number;
  height: number;
}

export interface PhysicalPosition {
  x: number;
  y: number;
}

export interface Monitor {
  name: string | null;
  position: PhysicalPosition;
  size: PhysicalSize;
  scaleFactor: number;
}

const op = <T = null>(name: string, args: Record<string, unknown> = {}): Promise<T> =>
  invoke<T>(`host:window|${name}`, args);

export const show = (): Promise<void> => op('show').then(() => undefined);
export const hide = (): Promise<void> => op('hide').then(() => undefined);
export const minimize = (): Promise<void> => op('minimize').then(() => undefined);
export const maximize = (): Promise<void> => op('maximize').then(() => undefined);
export const unmaximize = (): Promise<void> => op('unmaximize').then(() => undefined);
export const toggleMaximize = (): Promise<void> => op('toggle_maximize').then(() => undefined);
export const center = (): Promise<void> => op('center').then(() => undefined);
export const setFocus = (): Promise<void> => op('set_focus').then(() => undefined);
/** Starts a move of the window by the pointer; the page's title bar calls it on a press. */
export const startDragging = (): Promise<void> => op('start_dragging').then(() => undefined);

export const isMaximized = (): Promise<boolean> => op<boolean>('is_maximized');

export const setSize = ({ width, height }: PhysicalSize): Promise<void> =>
  op('set_size', { width, height }).then(() => undefined);
export const setPosition = ({ x, y }: PhysicalPosition): Promise<void> =>
  op('set_position', { x, y }).then(() => undefined);

export const innerSize = (): Promise<PhysicalSize> => op<PhysicalSize>('inner_size');
export const outerPosition = (): Promise<PhysicalPosition> => op<PhysicalPosition>('outer_position');
export const scaleFactor = (): Promise<number> => op<number>('scale_factor');
export const availableMonitors = (): Promise<Monitor[]> => op<Monitor[]>('available_monitors');

export const WINDOW_MOVED = 'window:moved';
export const WINDOW_RESIZED = 'window:resized';
export const WINDOW_CLOSE_REQUESTED = 'window:close-requested';

export const onMoved = (handler: (position: PhysicalPosition) => void): Promise<UnlistenFn> =>
  listen<PhysicalPosition>(WINDOW_MOVED, handler);

export const onResized = (handler: (size: PhysicalSize) => void): Promise<UnlistenFn> =>
  listen<PhysicalSize>(WINDOW_RESIZED, handler);

/**
 * A close request by the system's means. While any such listener is registered the host does
 * not close or hide the window itself: the handler decides (hide, or quit the app).
 */
export const onCloseRequested = (handler: () => void): Promise<UnlistenFn> =>
  listen(WINDOW_CLOSE_REQUESTED, () => handler());
