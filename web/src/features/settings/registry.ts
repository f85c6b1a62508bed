// The settings overlay's pages: their order, labels and icons, and the component each shows. A feature fills its
// page with one call of `registerSettingsPage` in pages.ts; a page nobody registered shows empty.
import type { ComponentType } from 'react';
import { Info, Keyboard, ListFilter, Mail, Palette, PenLine, SlidersHorizontal, UserRound, type LucideIcon } from 'lucide-react';

export type SettingsPageId =
  | 'accounts'
  | 'cloud'
  | 'signature'
  | 'appearance'
  | 'general'
  | 'rules'
  | 'keyboard'
  | 'about';

export interface SettingsPageEntry {
  id: SettingsPageId;
  label: string;
  icon: LucideIcon;
}

/** The navigation, in order. */
export const SETTINGS_PAGES: readonly SettingsPageEntry[] = [
  { id: 'accounts', label: 'Mail accounts', icon: Mail },
  { id: 'cloud', label: 'Pelory account', icon: UserRound },
  { id: 'signature', label: 'Signature', icon: PenLine },
  { id: 'appearance', label: 'Appearance', icon: Palette },
  { id: 'general', label: 'General', icon: SlidersHorizontal },
  { id: 'rules', label: 'Rules', icon: ListFilter },
  { id: 'keyboard', label: 'Keyboard', icon: Keyboard },
  { id: 'about', label: 'About', icon: Info },
];

/** The page the overlay shows whenever it opens. */
export const FIRST_SETTINGS_PAGE: SettingsPageId = 'accounts';

const pages = new Map<SettingsPageId, ComponentType>();

/** Puts a feature's page under its id (a later call for the same id replaces the page). */
export function registerSettingsPage(id: SettingsPageId, page: ComponentType): void {
  pages.set(id, page);
}

/** The page registered under the id, or null while none is. */
export function settingsPage(id: SettingsPageId): ComponentType | null {
  return pages.get(id) ?? null;
}
