// The marker under the active tab: measured from the active tab, re-measured when the strip or a
// tab changes size; placed without movement the first time, animated from the next frame on.
import { useLayoutEffect, useRef, useState, type RefObject } from 'react';

export interface ThumbPlace {
  left: number;
  width: number;
  visible: boolean;
  animate: boolean;
}

export function slidingTabThumb(strip: RefObject<HTMLElement | null>, activeKey: string | null): ThumbPlace {
  const [place, setPlace] = useState<ThumbPlace>({ left: 0, width: 0, visible: false, animate: false });
  const placed = useRef(false);

  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => {
      const tab = activeKey === null ? null : el.querySelector<HTMLElement>(`[data-tab="${activeKey}"]`);
      if (!tab) {
        setPlace((p) => ({ ...p, visible: false }));
        return;
      }
      setPlace({ left: tab.offsetLeft, width: tab.offsetWidth, visible: true, animate: placed.current });
    };
    measure();
    let frame = 0;
    if (!placed.current) frame = requestAnimationFrame(() => (placed.current = true));
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    if (observer) {
      observer.observe(el);
      for (const child of Array.from(el.querySelectorAll('[data-tab]'))) observer.observe(child);
    }
    return () => {
      cancelAnimationFrame(frame);
      observer?.disconnect();
    };
  }, [strip, activeKey]);

  return place;
}
