// A window that records the operations the shell calls on it, in order.
import type { Monitor, PhysicalPosition, PhysicalSize } from '../../src/host/window';
import type { WindowOps } from '../../src/app/windowState';

export interface FakeWindow extends WindowOps {
  calls: string[];
  maximised: boolean;
  monitors: Monitor[] | Error;
  failOn: Set<string>;
  move(position: PhysicalPosition): void;
  resize(size: PhysicalSize): void;
}

export function monitor(x: number, y: number, width: number, height: number): Monitor {
  return { name: null, position: { x, y }, size: { width, height }, scaleFactor: 1 };
}

export function fakeWindow(): FakeWindow {
  const moved: ((p: PhysicalPosition) => void)[] = [];
  const resized: ((s: PhysicalSize) => void)[] = [];
  const w: FakeWindow = {
    calls: [],
    maximised: false,
    monitors: [monitor(0, 0, 1920, 1080)],
    failOn: new Set(),
    move: (p) => moved.forEach((h) => h(p)),
    resize: (s) => resized.forEach((h) => h(s)),
    async availableMonitors() {
      if (w.monitors instanceof Error) throw w.monitors;
      return w.monitors;
    },
    setSize: async (s) => step(`setSize ${s.width}x${s.height}`),
    setPosition: async (p) => step(`setPosition ${p.x},${p.y}`),
    center: async () => step('center'),
    maximize: async () => step('maximize'),
    show: async () => step('show'),
    isMaximized: async () => w.maximised,
    onMoved: async (h) => {
      moved.push(h);
      return () => {};
    },
    onResized: async (h) => {
      resized.push(h);
      return () => {};
    },
  };
  function step(call: string): void {
    w.calls.push(call);
    if (w.failOn.has(call.split(' ')[0])) throw new Error(`${call} refused`);
  }
  return w;
}
