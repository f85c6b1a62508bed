// Marks on the page's timeline along what a user waits for (the benches read them to show where the time goes).
// The latest of each mark is kept, so a long run does not pile them up.

/** Along a message's open, from the request of its body to its frame's document. */
export const OPEN_MARKS = {
  /** The body was asked for. */
  requested: 'pelory:body-requested',
  /** The local database answered (with the body or without it). */
  database: 'pelory:body-database',
  /** The account's server settings and password are at hand. */
  account: 'pelory:body-account',
  /** The server answered the body. */
  server: 'pelory:body-server',
  /** The mail's frame document is built (sanitised, blocked, adapted). */
  rendered: 'pelory:body-rendered',
} as const;

/** Along a folder's open: its cached rows read. */
export const LIST_MARKS = {
  cachedRows: 'pelory:list-cached-rows',
} as const;

type MarkName = (typeof OPEN_MARKS)[keyof typeof OPEN_MARKS] | (typeof LIST_MARKS)[keyof typeof LIST_MARKS];

export function markPage(name: MarkName): void {
  performance.clearMarks(name);
  performance.mark(name);
}
