// One run's group texts and hashes. A run compares and records the same entries more than once, and the service
// echoes back what this device just sent: each entry's groups are built once, each secrets text hashed once.
import { groupTexts, hashGroupTexts, sameTexts, type GroupHashes, type GroupTexts } from './groups';
import { keyedSecretHash } from './hash';
import { emailKey, type SyncEntry } from './types';

/**
 * Entries are looked up by their JSON text, which decides their group texts (entries are plain data, as read from
 * the service or built by the data layer). So a copy is found too (the received echo of a sent entry, the same
 * account collected again) and a changed entry is not. Lives for one run: it holds the texts of the secrets.
 */
export class GroupMemo {
  private readonly entries = new Map<string, { texts: GroupTexts; hashes?: GroupHashes }>();
  private readonly secrets = new Map<string, string>();

  constructor(readonly hashKey: string) {}

  private known(entry: SyncEntry): { texts: GroupTexts; hashes?: GroupHashes } {
    const json = JSON.stringify(entry);
    let known = this.entries.get(json);
    if (!known) this.entries.set(json, (known = { texts: groupTexts(entry) }));
    return known;
  }

  textsOf(entry: SyncEntry): GroupTexts {
    return this.known(entry).texts;
  }

  /** Like `groupHashes`, with the same values. */
  hashesOf(entry: SyncEntry): GroupHashes {
    const known = this.known(entry);
    if (!known.hashes) {
      const key = emailKey(entry.email);
      known.hashes = hashGroupTexts(known.texts, (json) => this.secretHash(key, json));
    }
    return known.hashes;
  }

  /** Like `sameEntry`. */
  same(a: SyncEntry, b: SyncEntry): boolean {
    return sameTexts(a, b, this.textsOf(a), this.textsOf(b));
  }

  private secretHash(key: string, json: string): string {
    const input = JSON.stringify([key, json]);
    let hash = this.secrets.get(input);
    if (hash === undefined) this.secrets.set(input, (hash = keyedSecretHash(this.hashKey, key, json)));
    return hash;
  }
}
