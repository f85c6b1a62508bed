// A conversation card as tall as its mail. The page cannot listen inside the sandboxed frame, so the
// height of the frame's body is polled.
import { useEffect, useRef, useState, type ReactNode } from 'react';

export const FIRST_HEIGHT = 120;
export const MIN_HEIGHT = 80;
export const POLL_MS = 400;

/** The frame's content height plus the wrapper's other rows (the blocked-images bar). */
export function measuredHeight(wrapper: HTMLElement): number | null {
  const frame = wrapper.querySelector('iframe');
  const body = frame?.contentDocument?.body;
  if (!frame || !body) return null;
  let others = 0;
  const parent = frame.parentElement;
  if (parent) for (const child of Array.from(parent.children)) if (child !== frame) others += (child as HTMLElement).offsetHeight;
  return Math.max(MIN_HEIGHT, body.scrollHeight + others);
}

export function AutoHeightBody({ html, children }: { html: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [height, setHeight] = useState(FIRST_HEIGHT);

  useEffect(() => {
    const measure = () => {
      const el = ref.current;
      const next = el ? measuredHeight(el) : null;
      if (next !== null) setHeight((old) => (Math.abs(next - old) > 1 ? next : old));
    };
    measure();
    const timer = setInterval(measure, POLL_MS);
    return () => clearInterval(timer);
  }, [html]);

  return (
    <div ref={ref} className="auto-height-body" style={{ height }} data-auto-height={height}>
      {children}
    </div>
  );
}
