// The rules of the update check: versions, the release's files for this platform, the release notes as plain
// text blocks (never HTML), and the words and numbers the progress is shown with.
import type { StageProgress } from '../types/ipc';

export const CURRENT_VERSION = '0.5.3';
export const AUTO_CHECK_KEY = 'updates.autoCheck';
export const RELEASE_NOTE_LIMIT = 40;

export interface PortableAssets {
  exeUrl: string;
  sigUrl: string;
}

export interface UpdateInfo {
  current: string;
  latest: string;
  url: string;
  publishedAt: string;
  notes: string;
  prerelease: boolean;
  portable: PortableAssets | null;
}

export interface NoteBlock {
  kind: 'heading' | 'bullet' | 'text';
  text: string;
}

/** Whether the stored value leaves the start-up check on: only "0" turns it off. */
export function autoCheckEnabled(value: string | null | undefined): boolean {
  return value !== '0';
}

function versionParts(v: string): number[] {
  return v.split('.').map((part) => {
    const n = Number(part);
    return part.trim() !== '' && Number.isFinite(n) ? n : 0;
  });
}

/** Whether version text a is newer than b, part by part; a part that is not a number counts as 0. */
export function isNewer(a: string, b: string): boolean {
  const x = versionParts(a);
  const y = versionParts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p > q;
  }
  return false;
}

function record(value: unknown): Record<string, unknown> | null {
  return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

/** The executable and its signature for the platform, or null when either is missing. */
export function pickAssets(assets: unknown, platform: string): PortableAssets | null {
  if (!Array.isArray(assets)) return null;
  const name = platform === 'windows' ? 'Pelory.exe' : 'Pelory';
  const url = (wanted: string): string | null => {
    for (const item of assets) {
      const a = record(item);
      if (a && a.name === wanted && typeof a.browser_download_url === 'string') return a.browser_download_url;
    }
    return null;
  };
  const exeUrl = url(name);
  const sigUrl = url(`${name}.sig`);
  return exeUrl && sigUrl ? { exeUrl, sigUrl } : null;
}

/**
 * The feed's verdict: an UpdateInfo when its first release is newer than the running version, else null.
 * `feed` is the parsed JSON; `siteUrl` stands in for a release without a page of its own.
 */
export function updateFromFeed(feed: unknown, platform: string, siteUrl: string): UpdateInfo | null {
  if (!Array.isArray(feed) || feed.length === 0) return null;
  const release = record(feed[0]) ?? {};
  const tag = release.tag_name === undefined || release.tag_name === null ? '' : String(release.tag_name);
  const latest = tag.startsWith('v') ? tag.slice(1) : tag;
  if (latest === '' || !isNewer(latest, CURRENT_VERSION)) return null;
  return {
    current: CURRENT_VERSION,
    latest,
    url: typeof release.html_url === 'string' ? release.html_url : siteUrl,
    publishedAt: typeof release.published_at === 'string' ? release.published_at : '',
    notes: typeof release.body === 'string' ? release.body : '',
    prerelease: release.prerelease === true,
    portable: pickAssets(release.assets ?? [], platform),
  };
}

// Inline Markdown of headings and bullets, reduced to its text.
function cleaned(text: string): string {
  return text
    .replace(/!\[[^\]]*\]\([^)]*\)/g, '')
    .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
    .replace(/(`{1,3})([^`]+?)\1/g, '$2')
    .replace(/\*\*(.+?)\*\*/g, '$1')
    .replace(/__(.+?)__/g, '$1')
    .replace(/(^|\s)\*([^\s*][^*]*?)\*/g, '$1$2')
    .replace(/~~(.+?)~~/g, '$1')
    .trim();
}

const HEADING = /^#{1,6}\s+(.*)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const BULLET = /^(?:[-*+]|\d+[.)])\s+(.*)$/;

/** The release notes as blocks of plain text, at most `limit` of them. */
export function releaseNoteBlocks(markdown: string, limit: number = RELEASE_NOTE_LIMIT): NoteBlock[] {
  const lines = markdown
    .replace(/\r\n?/g, '\n')
    .replace(/<!--[\s\S]*?-->/g, '')
    .split('\n')
    .map((line) => (line.trimStart().startsWith('```') ? '' : line));
  const blocks: NoteBlock[] = [];
  let paragraph: string[] = [];
  const endParagraph = () => {
    const text = paragraph.join(' ').trim();
    if (text) blocks.push({ kind: 'text', text });
    paragraph = [];
  };
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '') {
      endParagraph();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      const text = cleaned(heading[1]);
      if (text) blocks.push({ kind: 'heading', text });
      continue;
    }
    if (RULE.test(line.replace(/\s/g, ''))) {
      endParagraph();
      continue;
    }
    const bullet = BULLET.exec(line);
    if (bullet) {
      endParagraph();
      const text = cleaned(bullet[1]);
      if (text) blocks.push({ kind: 'bullet', text });
      continue;
    }
    paragraph.push(line);
    if (blocks.length >= limit) break;
  }
  endParagraph();
  return blocks.slice(0, limit);
}

export function progressPercent(received: number, total: number): number {
  return Math.min(100, Math.round((received * 100) / total));
}

/** Below 1024 bytes in B, below 1 MiB in whole KB, else MB with one decimal. */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${Math.round(n / 1024)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

export function phaseWord(phase: StageProgress['phase'] | undefined): string {
  if (phase === 'verifying') return 'Checking the signature on';
  if (phase === 'staging') return 'Writing';
  return 'Downloading';
}

/** The start-up toast's text while the back end stages a release. */
export function stagingToastText(latest: string, progress: StageProgress): string {
  const base = `${phaseWord(progress.phase)} Pelory ${latest}…`;
  if (progress.phase === 'downloading' && progress.total !== null && progress.total > 0)
    return `${base} ${progressPercent(progress.received, progress.total)}%`;
  return base;
}

/** The line under the About page's progress bar. */
export function progressLine(progress: StageProgress): string {
  if (progress.total !== null && progress.total > 0)
    return `${formatBytes(progress.received)} of ${formatBytes(progress.total)} · ${progressPercent(progress.received, progress.total)}%`;
  return formatBytes(progress.received);
}

export function availableToastText(info: UpdateInfo): string {
  return `Pelory ${info.latest} is available (you have ${info.current}).`;
}
