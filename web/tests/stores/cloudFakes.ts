// A versioned cloud service shared by devices, and a device: its accounts, settings and accounts store kept in
// memory behind the data layer's calls, so a test can run several devices against one service.
import type { AccountChangeNotice, AccountInput, AccountRow, AccountsExport, WriteOptions } from '../../src/db';
import { emailKey, type SyncEntry, type SyncItem } from '../../src/domain/sync';
import type { CloudDeps } from '../../src/stores/cloudDeps';
import { createCloudStore, type CloudStore } from '../../src/stores/cloudStore';
import type { CloudResponse } from '../../src/types/ipc';

/** Turns the event loop until `done` has held for a few turns in a row (at most about 10 seconds). */
export async function turnsUntil(done: () => boolean): Promise<void> {
  const end = performance.now() + 10_000;
  let held = 0;
  while (held < 5 && performance.now() < end) {
    await new Promise((resolve) => setImmediate(resolve));
    held = done() ? held + 1 : 0;
  }
}

export interface Request {
  method: string;
  path: string;
  body: unknown;
  auth: boolean;
}

/** Answers the account calls and keeps every item with the version it was written at. */
export class FakeCloud {
  version = 0;
  items = new Map<string, { item: SyncItem; version: number }>();
  users = new Map<string, { id: string; email: string; providers: string[]; sync: boolean }>();
  requests: Request[] = [];
  /** A status to answer every sync call with (409, 401…), or null. */
  failSync: number | null = null;
  /** Statuses the next sync calls answer with, one each. */
  failNext: number[] = [];
  /** While set, sync GETs (or PUTs, with `gatePuts`) wait for it. */
  gate: Promise<void> | null = null;
  gatePuts = false;
  /** Calls that have come to the gate. */
  atGate = 0;

  constructor() {
    this.users.set('user-1', { id: 'user-1', email: 'me@example.com', providers: ['email'], sync: true });
  }

  puts(): SyncItem[][] {
    return this.requests.filter((r) => r.method === 'PUT' && r.path === '/v1/sync/accounts').map((r) => (r.body as { items: SyncItem[] }).items);
  }

  gets(): number {
    return this.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/v1/sync/accounts')).length;
  }

  inject(item: SyncItem): void {
    this.items.set(emailKey(item.key), { item: structuredClone(item), version: ++this.version });
  }

  entry(key: string): SyncEntry | null {
    const found = this.items.get(key)?.item;
    return found && !found.deleted ? found.entry : null;
  }

  async answer(request: Request, userId: string): Promise<CloudResponse> {
    this.requests.push(structuredClone(request));
    const { method, path, body } = request;
    const user = this.users.get(userId)!;
    if (path.startsWith('/v1/sync/accounts')) {
      const status = this.failNext.shift() ?? this.failSync;
      if (status !== null) return { status, body: null };
      if (this.gate && (method === 'PUT') === this.gatePuts) {
        this.atGate += 1;
        await this.gate;
      }
      if (method === 'GET') {
        const since = Number(new URL(path, 'https://x').searchParams.get('since'));
        const items = [...this.items.values()].filter((i) => i.version > since).map((i) => structuredClone(i.item));
        return { status: 200, body: { items, version: this.version } };
      }
      const items = (body as { items: SyncItem[] }).items;
      if (items.length > 100) return { status: 400, body: { error: 'too_many_items' } };
      for (const item of items) this.inject(item);
      return { status: 200, body: null };
    }
    if (path === '/v1/me') return { status: method === 'DELETE' ? 204 : 200, body: method === 'DELETE' ? null : user };
    if (path === '/v1/me/sync') {
      user.sync = (body as { enabled: boolean }).enabled;
      return { status: 200, body: user };
    }
    if (path === '/v1/info') return { status: 200, body: { web: { apple: false, google: false }, email: true } };
    return { status: 200, body: null };
  }
}

interface StoredAccount {
  id: number;
  input: AccountInput;
  oauth: 'google' | 'microsoft' | null;
  sortOrder: number;
  addressColors: Record<string, string>;
}

export interface Write {
  call: string;
  key: string;
  fromSync: boolean;
}

export function account(email: string, over: Partial<AccountInput> = {}): AccountInput {
  return {
    email,
    displayName: email.split('@')[0],
    color: '#5B8DEF',
    imap: { host: 'imap.example.com', port: 993, security: 'ssl', username: email, password: 'pw' },
    sendingMode: 'smtp',
    smtp: { host: 'smtp.example.com', port: 465, security: 'ssl', username: email, password: 'pw' },
    signatureHtml: '',
    identities: [],
    ...over,
  };
}

type Slot = 'imap' | 'smtp' | 'resend';

/** The secrets of an input, by slot (an account record carries them; the device keeps them in its keyring). */
function secretsOfInput(input: AccountInput): [Slot, string | undefined][] {
  const out: [Slot, string | undefined][] = [['imap', input.imap.password]];
  if (input.smtp) out.push(['smtp', input.smtp.password]);
  if (input.resend) out.push(['resend', input.resend.apiKey]);
  return out;
}

/** One computer: its accounts, settings rows, credential store and the page's cloud store over them. */
export class FakeDevice {
  accounts: StoredAccount[] = [];
  /** The credential store: `imap.<id>`, `smtp.<id>`, `resend.<id>` and the sync hash key. */
  keyring = new Map<string, string>();
  settings = new Map<string, string | null>();
  paused = new Set<number>();
  outbox = new Map<number, number>();
  writes: Write[] = [];
  /** Keys whose account writes throw. */
  failWrites = new Set<string>();
  /** Write calls ("pause", "reorder", "colors"…) that throw, whatever the key. */
  failCalls = new Set<string>();
  /** Run once, right after the next accounts export was built (a change the user makes meanwhile). */
  afterNextExport: (() => void) | null = null;
  /** Run once, right after the next account listing was read. */
  afterNextList: (() => void) | null = null;
  forgotSession = 0;
  /** Main-thread milliseconds the fakes spent until they answered (the bench leaves them out of the run's time). */
  spentInFakes = 0;
  userId = 'user-1';
  /** The change feed's listener; a notice left out is a plain edit. */
  listener: ((emails: string[], notice?: AccountChangeNotice) => void) | null = null;
  focus: (() => void)[] = [];
  logs: string[] = [];
  store: CloudStore;
  private nextId = 1;

  constructor(
    readonly cloud: FakeCloud,
    setup: (device: FakeDevice) => void = () => {},
  ) {
    setup(this);
    this.store = createCloudStore(this.deps());
  }

  add(input: AccountInput, oauth: StoredAccount['oauth'] = null): number {
    const id = this.nextId++;
    this.accounts.push({ id, input: structuredClone(input), oauth, sortOrder: this.accounts.length, addressColors: {} });
    if (!oauth) this.storeSecrets(id, input);
    return id;
  }

  /** As the data layer's account writes do: an empty or missing secret deletes the credential, a section gone too. */
  private storeSecrets(id: number, input: AccountInput): void {
    const given = new Map(secretsOfInput(input));
    for (const slot of ['imap', 'smtp', 'resend'] as const) {
      const value = given.get(slot);
      if (value) this.keyring.set(`${slot}.${id}`, value);
      else this.keyring.delete(`${slot}.${id}`);
    }
  }

  /** What the credential store holds for an account, by slot. */
  secrets(email: string): Partial<Record<Slot, string>> {
    const id = this.find(email)!.id;
    const out: Partial<Record<Slot, string>> = {};
    for (const slot of ['imap', 'smtp', 'resend'] as const) {
      const value = this.keyring.get(`${slot}.${id}`);
      if (value !== undefined) out[slot] = value;
    }
    return out;
  }

  find(email: string): StoredAccount | undefined {
    return this.accounts.find((a) => emailKey(a.input.email) === emailKey(email));
  }

  /** A change the user makes: written, then announced to the change feed as the data layer does. */
  edit(email: string, change: (input: AccountInput) => void): void {
    const stored = this.find(email)!;
    stored.input.imap.password = this.keyring.get(`imap.${stored.id}`) ?? '';
    if (stored.input.smtp) stored.input.smtp.password = this.keyring.get(`smtp.${stored.id}`) ?? '';
    if (stored.input.resend) stored.input.resend.apiKey = this.keyring.get(`resend.${stored.id}`) ?? '';
    change(stored.input);
    if (!stored.oauth) this.storeSecrets(stored.id, stored.input);
    this.listener?.([email], { oauth: stored.oauth });
  }

  /** The user switches the account to a sign-in through the browser: the passwords go. */
  signIn(email: string, oauth: 'google' | 'microsoft'): void {
    const stored = this.find(email)!;
    stored.oauth = oauth;
    for (const slot of ['imap', 'smtp']) this.keyring.delete(`${slot}.${stored.id}`);
    this.listener?.([email], { oauth });
  }

  /** As the data layer announces a removal: with the sign-in the account had. */
  remove(email: string): void {
    const stored = this.find(email);
    this.accounts = this.accounts.filter((a) => emailKey(a.input.email) !== emailKey(email));
    for (const slot of ['imap', 'smtp', 'resend']) this.keyring.delete(`${slot}.${stored?.id}`);
    this.listener?.([email], { oauth: stored?.oauth ?? null });
  }

  /** The user drags the accounts into this order; the accounts whose place changed are announced as a move. */
  reorder(emails: string[]): void {
    const moved: string[] = [];
    emails.forEach((email, place) => {
      const stored = this.find(email)!;
      if (stored.sortOrder !== place) moved.push(email);
      stored.sortOrder = place;
    });
    if (moved.length > 0) this.listener?.(moved, { orderOnly: true });
  }

  signedIn(sync = true): void {
    const user = { id: this.userId, email: 'me@example.com', providers: ['email'], sync };
    this.settings.set('cloud.user', JSON.stringify(user));
    this.settings.set('cloud.lastUser', this.userId);
  }

  private row(a: StoredAccount): AccountRow {
    const { input } = a;
    return {
      id: a.id,
      email: input.email,
      display_name: input.displayName || null,
      color: input.color || null,
      imap_host: input.imap.host,
      imap_port: input.imap.port,
      imap_security: input.imap.security,
      imap_username: input.imap.username,
      smtp_mode: input.sendingMode,
      smtp_host: input.smtp?.host ?? null,
      smtp_port: input.smtp?.port ?? null,
      smtp_security: input.smtp?.security ?? null,
      smtp_username: input.smtp?.username ?? null,
      resend_from_address: input.resend?.fromAddress ?? null,
      signature_html: input.signatureHtml || null,
      created_at: 0,
      oauth: a.oauth,
    };
  }

  private sorted(): StoredAccount[] {
    return [...this.accounts].sort((a, b) => a.sortOrder - b.sortOrder || a.id - b.id);
  }

  private write(call: string, key: string, options: WriteOptions): void {
    this.writes.push({ call, key: emailKey(key), fromSync: options.fromSync === true });
    if (this.failWrites.has(emailKey(key)) || this.failCalls.has(call)) throw new Error('disk full');
  }

  /** The accounts export as the data layer builds it. */
  exportOf(ids: readonly number[], options: { withSignIns?: boolean; heldSecretsOnly?: boolean }): AccountsExport {
    const device = this;
    return {
      version: 1,
      exportedAt: 0,
      accounts: device
        .sorted()
        .filter((a) => a.oauth === null || (options.withSignIns && a.oauth === 'google'))
        .map((a, sortOrder) => ({ a, sortOrder }))
        .filter(({ a }) => ids.includes(a.id))
        .map(({ a, sortOrder }) => {
          const { input } = a;
          // As the data layer reads them: from the credential store, a missing one left out when asked.
          const secret = (slot: Slot) => {
            if (a.oauth) return '';
            const value = device.keyring.get(`${slot}.${a.id}`);
            return value ?? (options.heldSecretsOnly ? undefined : '');
          };
          const entry = {
            email: input.email,
            displayName: input.displayName,
            color: input.color,
            imap: { ...structuredClone(input.imap), password: secret('imap') },
            sendingMode: input.sendingMode,
          } as SyncEntry;
          if (input.smtp) entry.smtp = { ...structuredClone(input.smtp), password: secret('smtp') };
          if (input.resend) entry.resend = { ...structuredClone(input.resend), apiKey: secret('resend') };
          if (input.signatureHtml) entry.signatureHtml = input.signatureHtml;
          if (a.oauth === 'google') entry.oauth = 'google';
          entry.sortOrder = sortOrder;
          entry.identities = (input.identities ?? []).map((i) => ({ ...i })) as SyncEntry["identities"];
          entry.addressColors = { ...a.addressColors };
          return entry;
        }),
    } as AccountsExport;
  }

  deps(): CloudDeps {
    const deps = this.fakeDeps();
    for (const part of [deps.host, deps.data] as unknown as Record<string, (...args: unknown[]) => unknown>[]) {
      for (const [name, fn] of Object.entries(part)) {
        part[name] = (...args: unknown[]) => {
          const t = performance.now();
          try {
            return fn(...args);
          } finally {
            this.spentInFakes += performance.now() - t;
          }
        };
      }
    }
    return deps;
  }

  private fakeDeps(): CloudDeps {
    const device = this;
    return {
      host: {
        cloudRequest: (method, path, body, auth) => device.cloud.answer({ method, path, body, auth }, device.userId),
        cloudForgetSession: async () => {
          device.forgotSession += 1;
          return null;
        },
        cloudBrowserSignIn: async () => ({ user: device.cloud.users.get(device.userId) }),
        cloudCancelSignIn: async () => null,
      },
      data: {
        getSettings: async (keys) => Object.fromEntries(keys.map((k) => [k, device.settings.get(k) ?? null])),
        setSetting: async (key, value) => {
          device.settings.set(key, value);
        },
        listAccounts: async () => {
          const rows = device.sorted().map((a) => device.row(a));
          const then = device.afterNextList;
          device.afterNextList = null;
          then?.();
          return rows;
        },
        getPausedAccountIds: async () => [...device.paused],
        buildAccountsExport: async (ids, options) => {
          const built = device.exportOf(ids, options);
          const then = device.afterNextExport;
          device.afterNextExport = null;
          then?.();
          return built;
        },
        insertAccount: async (input, options) => {
          device.write('insert', input.email, options);
          return device.add(input, input.oauth?.provider === 'google' ? 'google' : null);
        },
        updateAccount: async (id, input, options) => {
          device.write('update', input.email, options);
          const stored = device.accounts.find((a) => a.id === id)!;
          stored.input = structuredClone(input);
          stored.oauth = input.oauth?.provider ?? null;
          if (stored.oauth) for (const slot of ['imap', 'smtp']) device.keyring.delete(`${slot}.${id}`);
          else device.storeSecrets(id, input);
          if (!input.resend) device.keyring.delete(`resend.${id}`);
        },
        deleteAccountRow: async (id, options) => {
          const stored = device.accounts.find((a) => a.id === id)!;
          device.write('delete', stored.input.email, options);
          device.accounts = device.accounts.filter((a) => a.id !== id);
          for (const slot of ['imap', 'smtp', 'resend']) device.keyring.delete(`${slot}.${id}`);
        },
        reorderAccounts: async (ids, options) => {
          ids.forEach((id, place) => {
            const stored = device.accounts.find((a) => a.id === id)!;
            device.write('reorder', stored.input.email, options);
            stored.sortOrder = place;
          });
        },
        updateAccountColors: async (id, change, options) => {
          const stored = device.accounts.find((a) => a.id === id)!;
          device.write('colors', stored.input.email, options);
          stored.addressColors = { ...(change.addressColors as Record<string, string>) };
        },
        markAccountPaused: async (id, paused, options) => {
          const stored = device.accounts.find((a) => a.id === id)!;
          device.write('pause', stored.input.email, options);
          if (paused) device.paused.add(id);
          else device.paused.delete(id);
        },
        countLocalMail: async (id) => ({ outbox: device.outbox.get(id) ?? 0, drafts: 0 }),
        setAccountChangeListener: (listener) => {
          device.listener = listener ? (emails, notice = {}) => listener(emails, notice) : null;
        },
        drainAccountChanges: async () => [],
        syncHashKey: async () => {
          const key = device.keyring.get('sync.hashKey') ?? `install-${Math.random()}`;
          device.keyring.set('sync.hashKey', key);
          return key;
        },
      },
      accounts: {
        loadAccounts: async () => {},
        addressEntriesFor: () => null,
        takeAddressEntries: () => {},
        sidebarSlots: () => [],
        sidebarOrderAt: () => 0,
        takeSidebarOrder: async () => {},
        followAccountOrder: () => {},
        recolouredAddresses: () => null,
      },
      clock: {
        now: () => Date.now(),
        setTimeout: (run, ms) => setTimeout(run, ms),
        clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        setInterval: (run, ms) => setInterval(run, ms),
        clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
        onFocus: (run) => {
          device.focus.push(run);
          return () => {
            device.focus = device.focus.filter((f) => f !== run);
          };
        },
      },
      log: (message) => device.logs.push(message),
    };
  }

  /** Runs `start`, then waits for the runs it set off. */
  async start(): Promise<void> {
    await this.store.getState().start();
    await this.settle();
  }

  async sync(full = false): Promise<void> {
    await this.store.getState().sync(full);
    await this.settle();
  }

  /** Waits until no run has been going for a few turns of the event loop (a run sets `syncing` as it starts). */
  async settle(): Promise<void> {
    await turnsUntil(() => !this.store.getState().syncing);
  }

  pendingSetting(): string[] {
    return JSON.parse(this.settings.get('cloud.pending') ?? '[]');
  }
}
