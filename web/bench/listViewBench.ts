// The message list drawn in the real page: a first drawing of 10,000 conversations against one of
// 200, scrolling them frame by frame against idle frames, and a search keystroke to its frame.
// WebKit's clock is 1 ms coarse: drawings are means over many runs, frames are rAF timestamps.
import { flushSync } from 'react-dom';
import { threadsFromRows, type Thread } from '../src/domain/threading';
import { mailListStore } from '../src/stores/mailListStore';
import { prefsStore } from '../src/stores/prefsStore';
import { syntheticRows } from './mailListBench';

const NOW = 1_750_000_000_000;

export interface ListViewBenchResult {
  threads: number;
  /** Mean ms from the store update to React's commit of the list. */
  draw200: number;
  draw10k: number;
  /** Frame intervals (ms): the median and p95 while idle, the p95 while scrolling 10,000 conversations. */
  idleFrame: number;
  idleP95: number;
  scrollP95: number;
  scrollFrames: number;
  /** Mean ms from a keystroke in the search field to the frame that draws it. */
  keyToFrame: number;
}

/** Conversations as after many loaded pages; about three rows make two conversations here. */
export function syntheticThreads(count: number): Thread[] {
  return threadsFromRows(syntheticRows(Math.ceil(count * 1.6)), 1, 1, NOW).slice(0, count);
}

const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

export async function frameIntervals(count: number, each: () => void = () => {}): Promise<number[]> {
  const out: number[] = [];
  let last = await frame();
  for (let i = 0; i < count; i++) {
    each();
    const t = await frame();
    out.push(t - last);
    last = t;
  }
  return out;
}

export function percentile(values: readonly number[], p: number): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function show(threads: Thread[]): void {
  flushSync(() => mailListStore.setState({ threads, loading: false, loadingMore: false, error: null, hasMore: false }));
}

function meanDraw(threads: Thread[], runs: number): number {
  let total = 0;
  for (let i = 0; i < runs; i++) {
    show([]);
    const t = performance.now();
    show(threads);
    total += performance.now() - t;
  }
  return total / runs;
}

function typeInSearch(input: HTMLInputElement, text: string): void {
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  setter.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

export async function runListViewBench(options: { runs?: number; frames?: number } = {}): Promise<ListViewBenchResult> {
  const runs = options.runs ?? 30;
  const frames = options.frames ?? 240;
  prefsStore.setState({
    activeCategory: 'all',
    starredView: false,
    settingsOpen: false,
    listFilter: 'all',
    listSort: 'newest',
    listQuery: '',
    selectedIds: [],
    selectedThreadId: null,
  });
  const many = syntheticThreads(10_000);
  const few = many.slice(0, 200);
  meanDraw(few, 3); // warm-up
  meanDraw(many, 3);
  let draw200 = 0;
  let draw10k = 0;
  for (let r = 0; r < runs; r++) {
    draw200 += meanDraw(few, 1);
    draw10k += meanDraw(many, 1);
  }

  show(many);
  const scroller = document.querySelector<HTMLElement>('.list-scroll');
  if (!scroller) throw new Error('no message list in the page');
  await frameIntervals(10);
  const idle = await frameIntervals(frames);
  scroller.scrollTop = 0;
  // Three rows a frame, down and back up.
  let step = 240;
  const scrolled = await frameIntervals(frames, () => {
    if (scroller.scrollTop + scroller.clientHeight + step > scroller.scrollHeight || scroller.scrollTop + step < 0) step = -step;
    scroller.scrollTop += step;
  });

  const input = document.querySelector<HTMLInputElement>('#pelory-titlebar-search');
  if (!input) throw new Error('no search field in the page');
  const words = ['a', 'ad', 'ada', 'ada ', 'ada l', 'ada', 'in', 'inv', 'invo', ''];
  let keyToFrame = 0;
  const presses = runs;
  for (let i = 0; i < presses; i++) {
    await frame();
    // A keystroke lands anywhere inside a frame.
    await new Promise((r) => setTimeout(r, (i * 7) % 16));
    const t = performance.now();
    typeInSearch(input, words[i % words.length]);
    keyToFrame += (await frame()) - t;
  }
  typeInSearch(input, '');
  show([]);
  return {
    threads: many.length,
    draw200: draw200 / runs,
    draw10k: draw10k / runs,
    idleFrame: percentile(idle, 50),
    idleP95: percentile(idle, 95),
    scrollP95: percentile(scrolled, 95),
    scrollFrames: scrolled.length,
    keyToFrame: keyToFrame / presses,
  };
}
