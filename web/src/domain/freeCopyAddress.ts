/**
 * The address an account imported "as new" beside an existing one gets: local+2@domain, +3 … +99, the first no
 * existing account has (ignoring case); local+copy@domain when all are taken. Without "@" the e-mail is kept.
 */
export function freeCopyAddress(email: string, existing: readonly { email: string }[]): string {
  const at = email.indexOf('@');
  if (at < 0) return email;
  const local = email.slice(0, at);
  const rest = email.slice(at);
  const taken = new Set(existing.map((a) => a.email.toLowerCase()));
  for (let n = 2; n <= 99; n++) {
    const candidate = `${local}+${n}${rest}`;
    if (!taken.has(candidate.toLowerCase())) return candidate;
  }
  return `${local}+copy${rest}`;
}
