/** A rejection's plain text: texts (the back end's rejections) as they are, an Error by its message. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}
