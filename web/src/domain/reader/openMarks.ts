// Marks on the page's timeline along a message's open, from the request of its body to its frame's document
// (the reader bench reads them to show where the time goes).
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

/** The latest of each mark is kept, so a long run does not pile them up. */
export function markOpen(name: (typeof OPEN_MARKS)[keyof typeof OPEN_MARKS]): void {
  performance.clearMarks(name);
  performance.mark(name);
}
