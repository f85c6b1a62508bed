// The page's colour scheme: a class on the root element that the style sheet keys its colours on.
export type Theme = 'light' | 'dark' | 'black' | 'system';

export interface ThemeTarget {
  root: { classList: { add(name: string): void; remove(...names: string[]): void } };
  prefersDark(): boolean;
}

function documentTarget(): ThemeTarget | null {
  if (typeof document === 'undefined' || !document.documentElement) return null;
  return {
    root: document.documentElement,
    prefersDark: () =>
      typeof window !== 'undefined' &&
      typeof window.matchMedia === 'function' &&
      window.matchMedia('(prefers-color-scheme: dark)').matches,
  };
}

/**
 * "system" follows the system's scheme as it is at this moment; a later change of the system
 * scheme is not followed until the theme is applied again.
 */
export function applyTheme(theme: Theme, target: ThemeTarget | null = documentTarget()): void {
  if (!target) return;
  const effective = theme === 'system' ? (target.prefersDark() ? 'dark' : 'light') : theme;
  target.root.classList.remove('dark', 'black');
  if (effective === 'dark') target.root.classList.add('dark');
  else if (effective === 'black') target.root.classList.add('black');
}
