// Marks on the page's timeline for the start-up bench: imported first, so the first mark is the
// moment the main script starts to run.
export const START_MARKS = {
  scriptStart: 'pelory:script-start',
  windowShown: 'pelory:window-shown',
  firstFrame: 'pelory:first-frame',
} as const;

performance.mark(START_MARKS.scriptStart);

export function markStart(name: (typeof START_MARKS)[keyof typeof START_MARKS]): void {
  performance.mark(name);
}
