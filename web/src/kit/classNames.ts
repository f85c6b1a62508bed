/** The non-empty parts joined by single blanks: every class list of the interface. */
export function classNames(...parts: (string | false | null | undefined | 0)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' ');
}
