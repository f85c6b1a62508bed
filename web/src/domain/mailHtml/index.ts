export * from './colour';
export { sanitizeMailHtml } from './sanitize';
export { blockRemoteContent, type BlockResult } from './blockRemote';
export { adaptColours, type ThemeColours } from './adaptColours';
export { safeMailHtml } from './safeMailHtml';
export * from './frameDocument';
export { readThemeColours } from './themeColours';
export { mailLinkHref, isOpenableHref } from './links';
