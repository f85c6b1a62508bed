// The frames of the mails read lately, so reading one again only draws it: the pipeline runs once per body,
// remote-content decision, theme and layout.
export interface RenderedFrame {
  srcDoc: string;
  blocked: number;
}

export const RENDER_CACHE_LIMIT = 24;

interface Slot {
  html: string;
  frame: RenderedFrame;
}

const slots = new Map<string, Slot>();

/** The frame rendered for `key` from exactly this `html`, else `render()`'s, kept for next time. */
export function cachedFrame(key: string, html: string, render: () => RenderedFrame): RenderedFrame {
  const slot = slots.get(key);
  if (slot) {
    slots.delete(key);
    if (slot.html === html) {
      slots.set(key, slot);
      return slot.frame;
    }
  }
  const frame = render();
  slots.set(key, { html, frame });
  // Maps keep insertion order and a hit is moved to the end: the first key is the least recently used.
  while (slots.size > RENDER_CACHE_LIMIT) slots.delete(slots.keys().next().value as string);
  return frame;
}

export function clearRenderCache(): void {
  slots.clear();
}
