// "j" through the real window-wide handler with a long list loaded, against the plainest pass over
// the same conversations (the filter the next-conversation step needs at the least).
import { threadsFromRows, type Thread } from '../src/domain/threading';
import { mailListStore } from '../src/stores/mailListStore';
import { prefsStore } from '../src/stores/prefsStore';
import { syntheticRows } from './mailListBench';

const NOW = 1_750_000_000_000;

export interface ShortcutBenchResult {
  threads: number;
  presses: number;
  /** Mean milliseconds from dispatching the key to the handler's return (store updates and their listeners). */
  key: number;
  /** Mean milliseconds of one filter pass over the same conversations. */
  filter: number;
  /** Mean milliseconds from the key to the second animation frame after it, and of two idle frames. */
  keyToFrames: number;
  idleFrames: number;
  ratios: { keyVsFilter: number; framesVsIdle: number };
}

function load(count: number): Thread[] {
  // About three rows make two conversations in these rows; take exactly `count`.
  const threads = threadsFromRows(syntheticRows(Math.ceil(count * 1.5)), 1, 1, NOW).slice(0, count);
  mailListStore.setState({ threads, loading: false, error: null });
  prefsStore.setState({
    selectedThreadId: threads[0].id,
    activeCategory: 'all',
    starredView: false,
    settingsOpen: false,
    selectedIds: [],
    selectionAnchorId: null,
  });
  return threads;
}

const press = (key: string) =>
  window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
const twoFrames = () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())));

export async function runShortcutBench(options: { threads?: number; presses?: number } = {}): Promise<ShortcutBenchResult> {
  const threads = load(options.threads ?? 10_000);
  const presses = options.presses ?? 400;
  // Down and back up, so every press moves the selection.
  const keys = Array.from({ length: presses }, (_, i) => (Math.floor(i / 50) % 2 === 0 ? 'j' : 'k'));
  press('j');
  press('k');
  await twoFrames();

  let t = performance.now();
  for (const k of keys) press(k);
  const key = (performance.now() - t) / presses;

  let kept = 0;
  t = performance.now();
  for (let i = 0; i < presses; i++) kept += threads.filter((x) => !x.isPinned).length;
  const filter = (performance.now() - t) / presses + (kept & 0);

  const frameRounds = 20;
  t = performance.now();
  for (let i = 0; i < frameRounds; i++) {
    press(i % 2 === 0 ? 'j' : 'k');
    await twoFrames();
  }
  const keyToFrames = (performance.now() - t) / frameRounds;
  t = performance.now();
  for (let i = 0; i < frameRounds; i++) await twoFrames();
  const idleFrames = (performance.now() - t) / frameRounds;

  return {
    threads: threads.length,
    presses,
    key,
    filter,
    keyToFrames,
    idleFrames,
    ratios: { keyVsFilter: key / filter, framesVsIdle: keyToFrames / idleFrames },
  };
}
