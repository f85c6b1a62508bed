// Hashes of field groups. FNV-1a is cheap and stable across devices; the secrets group instead gets an HMAC
// under a key the database does not hold, so the stored base never holds a plain digest (or the length) of a password.
import { hmacSha256Hex } from './sha256';

const FNV_OFFSET = 2166136261;
const FNV_PRIME = 16777619;

/** FNV-1a over the UTF-16 code units (each unit whole), 8 hex digits, then the length in hex. */
export function fnv1aHash(text: string): string {
  let hash = FNV_OFFSET;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, FNV_PRIME) >>> 0;
  }
  return hash.toString(16).padStart(8, '0') + text.length.toString(16);
}

/** What the keyed secrets hash digests: the account key and the group's JSON, as a JSON array. */
export function secretHashInput(key: string, json: string): string {
  return JSON.stringify([key, json]);
}

/**
 * Lower-case hex HMAC-SHA-256 of `secretHashInput` under this installation's hash key, which lives in the credential
 * store: the database alone lets nobody test a guessed password against the base.
 */
export function keyedSecretHash(hashKey: string, key: string, json: string): string {
  return hmacSha256Hex(hashKey, secretHashInput(key, json));
}
