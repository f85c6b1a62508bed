// The settings overlay and what other features fill its pages with.
export { SettingsOverlay } from './SettingsOverlay';
export { registerSettingsPage, settingsPage, SETTINGS_PAGES, FIRST_SETTINGS_PAGE, type SettingsPageId } from './registry';
export { PageHeader, SettingsRow, SegmentedControl, OnOff, type SegmentOption } from './SettingsParts';
