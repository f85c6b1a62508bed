// Whether the composer is open and with what it opens. Every way into the composer is an action
// here; the composer owns everything after the opening. No timers, no database, no back end.
import { create } from 'zustand';
import {
  EMPTY_BODY,
  forwardQuote,
  forwardSubject,
  participantAddress,
  replyQuote,
  replySubject,
  withSignature,
  type ComposeMode,
  type FileAttachment,
} from '../domain/compose';
import type { Thread } from '../domain/threading';
import { composeAccountsView } from './composeAccounts';
import { quoteSafeHtml } from './composeQuote';

/** The composer's record of a sent message, taken back by Undo. */
export interface ComposeSnapshot {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  bodyHtml: string;
  attachments: FileAttachment[];
  accountId: number | null;
  fromEmail: string | null;
  mode: ComposeMode;
  inReplyToThread: Thread | null;
}

export interface ComposePrefill {
  mode: ComposeMode;
  inReplyToThread: Thread | null;
  prefillTo: string;
  prefillCc: string;
  prefillBcc: string;
  prefillSubject: string;
  prefillBodyHtml: string;
  prefillAttachments: FileAttachment[];
  prefillAccountId: number | null;
  prefillFromEmail: string | null;
  /** The draft row the prefill comes from, taken as the message's own (the Outbox's Edit); null to look one up. */
  prefillDraftId: number | null;
}

export interface ComposeFields extends ComposePrefill {
  open: boolean;
  openedAt: number;
  minimized: boolean;
  poppedOut: boolean;
}

/** What a caller may give `openComposeWith`; the rest starts empty. */
export interface ComposeRequest {
  to?: string;
  cc?: string;
  bcc?: string;
  subject?: string;
  bodyHtml?: string;
  accountId?: number | null;
  fromEmail?: string | null;
  attachments?: FileAttachment[];
  /** A queued message opened again: its mode, the conversation it answers and its draft. */
  mode?: ComposeMode;
  inReplyToThread?: Thread | null;
  draftId?: number | null;
}

export interface ComposeActions {
  composeFromActive(): void;
  openComposeWith(request: ComposeRequest): void;
  openReply(thread: Thread, html: string | null, text: string | null, signature: string | null): void;
  openReplyAll(
    thread: Thread,
    html: string | null,
    text: string | null,
    ownAddress: string,
    signature: string | null,
  ): void;
  openForward(thread: Thread, html: string | null, text: string | null, signature: string | null): void;
  /** Opens a message taken back from sending; `draftId` is its draft, which holds the snapshot. */
  reopenFromSnapshot(snapshot: ComposeSnapshot, draftId?: number | null): void;
  setMinimized(minimized: boolean): void;
  setPoppedOut(poppedOut: boolean): void;
  close(): void;
}

export type ComposeState = ComposeFields & ComposeActions;

const EMPTY_PREFILL: ComposePrefill = {
  mode: 'new',
  inReplyToThread: null,
  prefillTo: '',
  prefillCc: '',
  prefillBcc: '',
  prefillSubject: '',
  prefillBodyHtml: '',
  prefillAttachments: [],
  prefillAccountId: null,
  prefillFromEmail: null,
  prefillDraftId: null,
};

export const INITIAL_COMPOSE_FIELDS: ComposeFields = {
  open: false,
  openedAt: 0,
  minimized: false,
  poppedOut: false,
  ...EMPTY_PREFILL,
};

// Two openings within one millisecond must still look new to the composer.
let lastOpenedAt = 0;
function openingTime(): number {
  lastOpenedAt = Math.max(Date.now(), lastOpenedAt + 1);
  return lastOpenedAt;
}

/** The account's address and its send-as addresses, lower-cased. */
export function ownAddresses(accountId: number, address: string): string[] {
  const account = composeAccountsView().accounts.find((a) => a.id === accountId);
  const own = [address.toLowerCase()];
  if (!account) return own;
  return [...own, ...account.identities.map((i) => i.email.toLowerCase())];
}

/** Account, From and signature of a new message from the sidebar's active entry. */
function activePrefill(): Pick<ComposePrefill, 'prefillAccountId' | 'prefillFromEmail' | 'prefillBodyHtml'> {
  const view = composeAccountsView();
  const account = view.accounts.find((a) => a.id === view.activeAccountId) ?? view.accounts[0];
  if (!account) return { prefillAccountId: null, prefillFromEmail: null, prefillBodyHtml: EMPTY_BODY };
  const address = account.id === view.activeAccountId ? view.activeAddress : null;
  if (address) {
    const lower = address.toLowerCase();
    const shown = view.entryAddresses(account.id).some((a) => a.toLowerCase() === lower);
    const identity = shown ? account.identities.find((i) => i.email.toLowerCase() === lower) : undefined;
    if (identity) {
      return {
        prefillAccountId: account.id,
        prefillFromEmail: identity.email,
        prefillBodyHtml: withSignature(EMPTY_BODY, identity.signatureHtml ?? account.signatureHtml),
      };
    }
  }
  return { prefillAccountId: null, prefillFromEmail: null, prefillBodyHtml: withSignature(EMPTY_BODY, account.signatureHtml) };
}

export const composeStore = create<ComposeState>()((set) => {
  const opening = (prefill: ComposePrefill) =>
    set({ ...prefill, open: true, openedAt: openingTime(), minimized: false });

  const answer = (
    mode: ComposeMode,
    thread: Thread,
    html: string | null,
    text: string | null,
    signature: string | null,
    cc = '',
  ) => {
    const quoted = quoteSafeHtml(html, thread);
    const forward = mode === 'forward';
    const first = thread.participants[0];
    opening({
      ...EMPTY_PREFILL,
      mode,
      inReplyToThread: thread,
      prefillTo: forward || first === undefined ? '' : participantAddress(first),
      prefillCc: forward ? '' : cc,
      prefillSubject: forward ? forwardSubject(thread.subject ?? '') : replySubject(thread.subject ?? ''),
      prefillBodyHtml: forward
        ? forwardQuote(thread, quoted, text, signature)
        : replyQuote(thread, quoted, text, signature),
      prefillAccountId: thread.accountId,
    });
  };

  return {
    ...INITIAL_COMPOSE_FIELDS,

    composeFromActive: () => opening({ ...EMPTY_PREFILL, ...activePrefill() }),

    openComposeWith: (request) =>
      opening({
        ...EMPTY_PREFILL,
        mode: request.mode ?? 'new',
        inReplyToThread: request.inReplyToThread ?? null,
        prefillDraftId: request.draftId ?? null,
        prefillTo: request.to ?? '',
        prefillCc: request.cc ?? '',
        prefillBcc: request.bcc ?? '',
        prefillSubject: request.subject ?? '',
        prefillBodyHtml: request.bodyHtml ?? EMPTY_BODY,
        prefillAttachments: (request.attachments ?? []).map((a) => ({ filename: a.filename, path: a.path })),
        prefillAccountId: request.accountId ?? null,
        prefillFromEmail: request.fromEmail ?? null,
      }),

    openReply: (thread, html, text, signature) => answer('reply', thread, html, text, signature),

    openReplyAll: (thread, html, text, ownAddress, signature) => {
      const own = new Set(ownAddresses(thread.accountId, ownAddress));
      const cc = thread.participants
        .slice(1)
        .map(participantAddress)
        .filter((a) => a !== '' && !own.has(a.toLowerCase()))
        .join(', ');
      answer('replyAll', thread, html, text, signature, cc);
    },

    openForward: (thread, html, text, signature) => answer('forward', thread, html, text, signature),

    reopenFromSnapshot: (s, draftId = null) =>
      opening({
        mode: s.mode,
        inReplyToThread: s.inReplyToThread,
        prefillTo: s.to,
        prefillCc: s.cc,
        prefillBcc: s.bcc,
        prefillSubject: s.subject,
        prefillBodyHtml: s.bodyHtml,
        prefillAttachments: s.attachments.map((a) => ({ ...a })),
        prefillAccountId: s.accountId,
        prefillFromEmail: s.fromEmail,
        prefillDraftId: draftId,
      }),

    setMinimized: (minimized) => set({ minimized }),
    setPoppedOut: (poppedOut) => set({ poppedOut }),
    close: () => set({ open: false, minimized: false, poppedOut: false }),
  };
});

export const useComposeStore = composeStore;

/** Open and not shrunk to its pill: single-letter keys and background refreshes stand still. */
export function isComposerActive(): boolean {
  const { open, minimized } = composeStore.getState();
  return open && !minimized;
}
