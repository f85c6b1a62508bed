// One run's group texts and hashes. A run compares and records the same entries more than once, and the service
// echoes back what this device just sent: each entry's groups are built once, each secrets text hashed once.
import { groupTexts, hashGroupTexts, sameTexts, type GroupHashes, type GroupTexts } from './groups';
import { secretHashInput } from './hash';
import { sha256Hex } from './sha256';
import { emailKey, type SyncEntry } from './types';

/**
 * Looks entries up by identity, so an entry must not change while the memo is in use (a run only reads the entries
 * it collected and received). Lives for one run: it holds the texts of the secrets.
 */
export class GroupMemo {
  private readonly texts = new WeakMap<SyncEntry, GroupTexts>();
  private readonly hashes = new WeakMap<SyncEntry, GroupHashes>();
  private readonly secrets = new Map<string, string>();

  constructor(readonly userId: string) {}

  textsOf(entry: SyncEntry): GroupTexts {
    let texts = this.texts.get(entry);
    if (!texts) this.texts.set(entry, (texts = groupTexts(entry)));
    return texts;
  }

  /** Like `groupHashes`, with the same values. */
  hashesOf(entry: SyncEntry): GroupHashes {
    let hashes = this.hashes.get(entry);
    if (!hashes) {
      const key = emailKey(entry.email);
      hashes = hashGroupTexts(this.textsOf(entry), (json) => this.secretHash(key, json));
      this.hashes.set(entry, hashes);
    }
    return hashes;
  }

  /** Like `sameEntry`. */
  same(a: SyncEntry, b: SyncEntry): boolean {
    return sameTexts(a, b, this.textsOf(a), this.textsOf(b));
  }

  private secretHash(key: string, json: string): string {
    const input = secretHashInput(this.userId, key, json);
    let hash = this.secrets.get(input);
    if (hash === undefined) this.secrets.set(input, (hash = sha256Hex(input)));
    return hash;
  }
}
