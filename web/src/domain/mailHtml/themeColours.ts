// The theme's colours as the style sheet computes them at this moment (after the theme class is set).
import type { FrameColours } from './frameDocument';

function computed(probe: HTMLElement, variable: string): string {
  probe.style.color = `var(${variable})`;
  return getComputedStyle(probe).color;
}

export function readThemeColours(doc: Document = document): FrameColours {
  const probe = doc.createElement('span');
  probe.style.display = 'none';
  doc.body.appendChild(probe);
  try {
    return {
      text: computed(probe, '--fg-primary'),
      background: computed(probe, '--bg-card'),
      link: computed(probe, '--accent'),
    };
  } finally {
    probe.remove();
  }
}
