// The composer window, mounted once: docked over the reading pane, floating, or shrunk to a pill.
// It loads each opening's prefill, resumes the message's draft, saves it 3 s after the last
// change through one save chain, and hands the finished message to the sending path.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import type { Node as PMNode } from '@tiptap/pm/model';
import { AlertTriangle, ChevronDown, Clock, Loader2, Maximize2, Minus, PanelRight, Send, Trash2, X } from 'lucide-react';
import {
  EMPTY_BODY,
  presetHint,
  schedulePresets,
  customTimeDefault,
  parseLocalDateTime,
  signatureToHtml,
  splitAddressList,
  errorText,
  type ComposeMode,
  type FileAttachment,
} from '../../domain/compose';
import { ConfirmDialog } from '../../kit/ConfirmDialog';
import { keyBelongsToWidget } from '../../kit/openWidgets';
import { registerBeforeExit } from '../../ipc/beforeExit';
import { composeStore, useComposeStore, type ComposeSnapshot } from '../../stores/composeStore';
import { useAccountsStore } from '../../stores/accountsStore';
import { composeAccountsView, defaultComposeAccountId, type ComposeAccount } from '../../stores/composeAccounts';
import {
  chooseFiles,
  discardDraftRow,
  draftKey,
  lookupDraft,
  replyIdentity,
  resendTemplatesFor,
  saveDraft,
  savesSettled,
  type DraftFields,
  type DraftRef,
  type ResendTemplateSummary,
} from '../../stores/composerSession';
import { outboxStore, scheduleSend, sendWithUndo, whileHandingOver, type OutgoingHandover } from '../../stores/outboxStore';
import { prefsStore, usePrefsStore } from '../../stores/prefsStore';
import { toast } from '../../stores/toastStore';
import { AttachmentChip } from './AttachmentChip';
import { ComposeToolbar, type OfferedSignature } from './ComposeToolbar';
import { composerExtensions } from './editor/extensions';
import { embedImageFiles } from './editor/embedImages';
import { forgetHistory, loadBody } from './editor/loadBody';
import { serializeBody } from './editor/bodySerializer';
import { setSignature } from './editor/signature';
import { Popover, PopoverDivider, PopoverHeading, PopoverItem } from './Popover';
import { RecipientInput } from './RecipientInput';

export const AUTOSAVE_DELAY_MS = 3000;
const DOCK_ID = 'compose-dock';
const ATTACH_WORDS = /\b(attach|attached|attaching|attachment|attachments)\b/;

interface Attachment extends FileAttachment {
  id: string;
}

function withIds(files: readonly FileAttachment[]): Attachment[] {
  const now = Date.now();
  return files.map((f, i) => ({ id: `${now}-${i}-${f.path}`, filename: f.filename, path: f.path }));
}

/** What a save compares: the fields as one key and the document, which is immutable. */
interface Mark {
  key: string;
  doc: PMNode | null;
}

const NO_MARK: Mark = { key: '', doc: null };

function draftSaveFailed(error: unknown): string {
  return `Could not save the draft: ${errorText(error)}`;
}

function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The account's identity with that address, or null. */
export function findIdentity(account: ComposeAccount | undefined, address: string | null | undefined) {
  const a = (address ?? '').trim().toLowerCase();
  if (!account || !a) return null;
  return account.identities.find((i) => i.email.toLowerCase() === a) ?? null;
}

interface Fields {
  accountId: number | null;
  fromEmail: string | null;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
}

const EMPTY_FIELDS: Fields = { accountId: null, fromEmail: null, to: '', cc: '', bcc: '', subject: '' };

interface Ask {
  message: string;
  resolve: (yes: boolean) => void;
}

function sameRect(a: DOMRect, b: DOMRect): boolean {
  return a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
}

function inBody(node: globalThis.Node): boolean {
  const el = node instanceof Element ? node : node.parentElement;
  return !!el?.closest('.compose-body');
}

/** Where the docked composer sits: the rectangle of #compose-dock, followed as it changes. */
function useDockRect(active: boolean): DOMRect | null {
  const [rect, setRect] = useState<DOMRect | null>(null);
  useLayoutEffect(() => {
    if (!active) return setRect(null);
    let observed: Element | null = null;
    const ro = new ResizeObserver(() => measure());
    const measure = () => {
      const el = document.getElementById(DOCK_ID);
      if (el !== observed) {
        if (observed) ro.unobserve(observed);
        if (el) ro.observe(el);
        observed = el;
      }
      const next = el ? el.getBoundingClientRect() : null;
      // An unchanged rectangle draws nothing again.
      setRect((prev) => (prev && next && sameRect(prev, next)) || prev === next ? prev : next);
    };
    measure();
    // The dock comes and goes with the layout (the settings overlay removes it); typing in the body
    // changes neither, so the body's own changes are not measured for.
    const mo = new MutationObserver((records) => {
      if (records.every((r) => inBody(r.target))) return;
      measure();
    });
    mo.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('resize', measure);
    return () => {
      ro.disconnect();
      mo.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [active]);
  return rect;
}

export function Composer() {
  const store = useComposeStore();
  const accounts = useAccountsStore((s) => s.accounts);
  const readingPane = usePrefsStore((s) => s.readingPane);
  const compact = usePrefsStore((s) => s.composeCompactSpacing);
  const sending = outboxStore((s) => s.sending);

  const [fields, setFields] = useState<Fields>(EMPTY_FIELDS);
  const [showBcc, setShowBcc] = useState(false);
  const [attachments, setAttachments] = useState<Attachment[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [ready, setReady] = useState(false);
  const [savedAt, setSavedAt] = useState<Date | null>(null);
  const [menu, setMenu] = useState<'schedule' | 'from' | null>(null);
  const [templates, setTemplates] = useState<ResendTemplateSummary[]>([]);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [customTime, setCustomTime] = useState('');

  const fieldsRef = useRef(fields);
  fieldsRef.current = fields;
  const readyRef = useRef(ready);
  readyRef.current = ready;
  const draftRef = useRef<DraftRef>({ id: null });
  // The message's own mode and reply target: the store already holds the next one's when an opening
  // saves the message being left.
  const replyCtx = useRef<{ mode: ComposeMode; replyUid: number | null; replyFolderId: number | null }>({
    mode: 'new',
    replyUid: null,
    replyFolderId: null,
  });
  const baseline = useRef<Mark>(NO_MARK);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const active = useRef(false);
  const loadedAt = useRef(0);
  const opening = useRef(0);
  // From the first Send or Schedule of a message until the composer closes with it (or the checks stop
  // it), every further one is ignored: two would queue it twice. Close likewise runs once at a time.
  const handing = useRef(false);
  const closing = useRef(false);
  const toField = useRef<HTMLInputElement>(null);
  const bccField = useRef<HTMLInputElement>(null);
  const sendGroup = useRef<HTMLDivElement>(null);
  const fromGroup = useRef<HTMLDivElement>(null);

  const editor = useEditor({
    extensions: composerExtensions(),
    content: EMPTY_BODY,
    editable: false,
    editorProps: {
      attributes: { class: 'pelory-editor compose-body', 'aria-label': 'Message body' },
      handlePaste: (_view, event) => embedImageFiles(editorRef.current as Editor, event.clipboardData),
      handleDrop: (_view, event, _slice, moved) => !moved && embedImageFiles(editorRef.current as Editor, (event as DragEvent).dataTransfer),
    },
    // Typing restarts the autosave timer without drawing the window again.
    onUpdate: () => autosaveRef.current(),
  });
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;
  const autosaveRef = useRef<() => void>(() => {});

  const accountOf = (id: number | null) => accounts.find((a) => a.id === id);

  /** The draft fields of what the composer shows now, without the body; null without an account. */
  const currentFields = useCallback((): Omit<DraftFields, 'htmlBody' | 'textBody'> | null => {
    const f = fieldsRef.current;
    const ed = editorRef.current;
    if (f.accountId === null || !ed || ed.isDestroyed) return null;
    return {
      accountId: f.accountId,
      fromAddress: f.fromEmail ?? '',
      mode: replyCtx.current.mode,
      replyUid: replyCtx.current.replyUid,
      replyFolderId: replyCtx.current.replyFolderId,
      to: f.to,
      cc: f.cc,
      bcc: f.bcc,
      subject: f.subject,
    };
  }, []);

  // Whether anything changed is judged by the fields' key and the document itself: an edit makes a
  // new document, so nothing is serialised to find out.
  const markNow = (): Mark => {
    const f = fieldsRef.current;
    const ed = editorRef.current;
    return {
      key: draftKey({ ...f, accountId: f.accountId ?? 0, fromAddress: f.fromEmail ?? '', htmlBody: '' }),
      doc: ed && !ed.isDestroyed ? ed.state.doc : null,
    };
  };
  const sameAsBaseline = (m: Mark) => {
    const b = baseline.current;
    return m.key === b.key && m.doc !== null && b.doc !== null && m.doc.eq(b.doc);
  };

  const save = useCallback((ref: DraftRef, draft: Promise<DraftFields>) => {
    return saveDraft(ref, draft, () => {
      if (ref === draftRef.current) setSavedAt(new Date());
    });
  }, []);

  /** Saves what the composer shows now if it differs from the last save; resolves to whether it did.
   *  The fields and document are taken now, so a new opening right after cannot change them. */
  const saveIfChanged = useCallback((): Promise<boolean> | null => {
    const fields = currentFields();
    const ed = editorRef.current;
    const mark = markNow();
    if (!fields || !ed || !mark.doc || sameAsBaseline(mark)) return null;
    baseline.current = mark;
    const draft = serializeBody(ed, mark.doc).then((body) => ({ ...fields, htmlBody: body.html, textBody: body.text }));
    return save(draftRef.current, draft).then(
      () => true,
      (e: unknown) => {
        // Unsaved still: the next flush saves it again.
        if (baseline.current === mark) baseline.current = NO_MARK;
        throw e;
      },
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [currentFields, save]);

  /** Saves what changed now; true once something was saved; rejects when that save failed. */
  const flush = useCallback((): Promise<boolean> => {
    clearTimeout(timer.current);
    const saved = readyRef.current ? saveIfChanged() : null;
    return saved ?? savesSettled().then(() => false);
  }, [saveIfChanged]);

  // Quitting, an update and the page going away give the last seconds of typing their save.
  useEffect(() => {
    const unregister = registerBeforeExit(() => (active.current ? flush() : undefined));
    const onLeave = () => {
      if (active.current) flush().catch(() => {});
    };
    window.addEventListener('beforeunload', onLeave);
    window.addEventListener('pagehide', onLeave);
    return () => {
      unregister();
      window.removeEventListener('beforeunload', onLeave);
      window.removeEventListener('pagehide', onLeave);
    };
  }, [flush]);

  // Opening: steps 1 to 12.
  useEffect(() => {
    // An editor tiptap destroyed before this first effect (it does when the mount takes longer than its 1 ms
    // grace) is replaced by a new one, which runs this again.
    if (!store.open || !editor || editor.isDestroyed || store.openedAt === loadedAt.current) return;
    loadedAt.current = store.openedAt;
    // The message being left cannot stay on screen for another try; at least the user hears of it.
    if (active.current) flush().catch((e: unknown) => toast.error(draftSaveFailed(e)));
    clearTimeout(timer.current);
    const token = ++opening.current;
    handing.current = false;
    closing.current = false;
    const s = composeStore.getState();
    const ref: DraftRef = { id: null };
    draftRef.current = ref;
    active.current = true;
    const thread = s.inReplyToThread;
    replyCtx.current = {
      mode: s.mode,
      replyUid: thread?.id ?? null,
      replyFolderId: thread && thread.folderId > 0 ? thread.folderId : null,
    };
    const view = composeAccountsView();
    const accountId = s.prefillAccountId ?? defaultComposeAccountId();
    const account = view.accounts.find((a) => a.id === accountId);
    const from = findIdentity(account, s.prefillFromEmail)?.email ?? null;
    const next: Fields = {
      accountId: account ? account.id : null,
      fromEmail: from,
      to: s.prefillTo,
      cc: s.prefillCc,
      bcc: s.prefillBcc,
      subject: s.prefillSubject,
    };
    fieldsRef.current = next;
    setFields(next);
    setShowBcc(s.prefillBcc.trim() !== '');
    setError(null);
    setSavedAt(null);
    setMenu(null);
    setAttachments(withIds(s.prefillAttachments));
    setReady(false);
    readyRef.current = false;
    editor.setEditable(false);
    loadBody(editor, s.prefillBodyHtml || EMPTY_BODY);
    baseline.current = markNow();
    const focusTimer = setTimeout(() => {
      if (token !== opening.current) return;
      if (!s.prefillTo.trim()) toField.current?.focus();
      else editor.commands.focus('start');
    }, 30);
    const finish = () => {
      if (token !== opening.current) return;
      readyRef.current = true;
      setReady(true);
      // What the opening itself changed (the reply identity's signature) is no undo step either.
      forgetHistory(editor);
      editor.setEditable(true);
    };
    if (!account) {
      finish();
      return () => clearTimeout(focusTimer);
    }
    void (async () => {
      const live = () => token === opening.current;
      try {
        if (thread && !s.prefillFromEmail && account.identities.length) {
          const picked = await replyIdentity(account, thread.folderId, thread.id);
          if (!live()) return;
          const identity = findIdentity(account, picked);
          if (identity) {
            fieldsRef.current = { ...fieldsRef.current, fromEmail: identity.email };
            setFields(fieldsRef.current);
            if (identity.signatureHtml?.trim()) setSignature(editor, signatureToHtml(identity.signatureHtml), 'none');
            baseline.current = markNow();
          }
        }
        if (s.prefillDraftId !== null) {
          // The prefill is that draft's content: it is the message's own row.
          ref.id = s.prefillDraftId;
          return;
        }
        const row = await lookupDraft({
          accountId: account.id,
          mode: s.mode,
          replyUid: replyCtx.current.replyUid,
          fromEmail: s.prefillFromEmail,
          replyFolderId: replyCtx.current.replyFolderId,
        });
        if (!live() || !row) return;
        const prefilled =
          s.mode === 'new' &&
          (s.prefillTo.trim() || s.prefillCc.trim() || s.prefillBcc.trim() || s.prefillSubject.trim() || s.prefillAttachments.length);
        if (prefilled) {
          const same =
            (row.to_addresses ?? '') === s.prefillTo &&
            (row.cc_addresses ?? '') === s.prefillCc &&
            (row.bcc_addresses ?? '') === s.prefillBcc &&
            (row.subject ?? '') === s.prefillSubject &&
            (row.html_body ?? '') === (s.prefillBodyHtml ?? '');
          if (same) ref.id = row.id;
          return;
        }
        ref.id = row.id;
        const loaded: Fields = {
          accountId: account.id,
          fromEmail: findIdentity(account, row.from_address)?.email ?? null,
          to: row.to_addresses ?? '',
          cc: row.cc_addresses ?? '',
          bcc: row.bcc_addresses ?? '',
          subject: row.subject ?? '',
        };
        fieldsRef.current = loaded;
        setFields(loaded);
        if (loaded.bcc.trim()) setShowBcc(true);
        if (row.html_body) loadBody(editor, row.html_body);
        baseline.current = markNow();
      } catch {
        // The prefilled message stands.
      } finally {
        finish();
      }
    })();
    return () => clearTimeout(focusTimer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [store.open, store.openedAt, editor]);

  // Closing cancels what is left of an opening.
  useEffect(() => {
    if (!store.open) opening.current++;
  }, [store.open]);

  // Autosave: every change restarts the timer; whether anything changed is judged when it fires, so
  // a keystroke never serialises the body.
  const canAutosave = store.open && ready && !sending && fields.accountId !== null;
  const restartAutosave = useCallback(() => {
    const ref = draftRef.current;
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      // A new opening meanwhile has saved this message already and owns the fields now.
      if (ref !== draftRef.current) return;
      // A failure is in the log; the next change or Close tries again.
      saveIfChanged()?.catch(() => {});
    }, AUTOSAVE_DELAY_MS);
  }, [saveIfChanged]);
  autosaveRef.current = canAutosave ? restartAutosave : () => {};
  useEffect(() => {
    if (!canAutosave) return;
    restartAutosave();
    // Closing, sending and unmounting stop it (Close flushes first); when sending clears it runs again.
    return () => clearTimeout(timer.current);
  }, [fields, canAutosave, restartAutosave]);

  // Resend templates of the sending account.
  useEffect(() => {
    if (!store.open || fields.accountId === null) return;
    let live = true;
    resendTemplatesFor(fields.accountId).then(
      (list) => {
        if (live && list !== null) setTemplates(list);
      },
      (e) => console.warn('resendListTemplates failed:', e),
    );
    return () => {
      live = false;
    };
  }, [store.open, fields.accountId]);

  const docked = readingPane === 'right' && !store.poppedOut;
  const shown = store.open && !store.minimized;
  const dockRect = useDockRect(shown && docked);

  // Selecting another conversation while docked minimises.
  useEffect(() => {
    if (!shown || !docked) return;
    let selected = prefsStore.getState().selectedThreadId;
    return prefsStore.subscribe((s) => {
      if (s.selectedThreadId !== selected) {
        selected = s.selectedThreadId;
        composeStore.getState().setMinimized(true);
      }
    });
  }, [shown, docked]);

  const confirm = (message: string) => new Promise<boolean>((resolve) => setAsk({ message, resolve }));

  const sendChecks = async (): Promise<boolean> => {
    const f = fieldsRef.current;
    if (![f.to, f.cc, f.bcc].some((t) => splitAddressList(t).length > 0)) {
      setError('Add at least one recipient.');
      return false;
    }
    if (!f.subject.trim() && !(await confirm('This message has no subject. Send anyway?'))) return false;
    if (
      prefsStore.getState().confirmBeforeSend &&
      attachments.length === 0 &&
      ATTACH_WORDS.test((await serializeBody(editorRef.current as Editor)).text.toLowerCase()) &&
      !(await confirm('Your message mentions an attachment but none is attached. Send anyway?'))
    ) {
      return false;
    }
    return true;
  };

  const handover = async () => {
    const ed = editorRef.current as Editor;
    const body = await serializeBody(ed);
    const f = fieldsRef.current;
    const s = composeStore.getState();
    const snapshot: ComposeSnapshot = {
      to: f.to,
      cc: f.cc,
      bcc: f.bcc,
      subject: f.subject,
      bodyHtml: body.html,
      attachments: attachments.map((a) => ({ filename: a.filename, path: a.path })),
      accountId: f.accountId,
      fromEmail: f.fromEmail,
      mode: s.mode,
      inReplyToThread: s.inReplyToThread,
    };
    return { snapshot, text: body.text, draftId: draftRef.current.id };
  };

  /** Checks, saves and hands the message to `deliver` once; it answers whether it took the message.
   *  Until then (or until the checks stop it) further Sends and Schedules are ignored, and a quit waits. */
  const handOver = (deliver: (h: OutgoingHandover, live: () => boolean) => Promise<boolean>) => {
    if (handing.current || closing.current || fieldsRef.current.accountId === null || !editorRef.current) return;
    handing.current = true;
    return whileHandingOver(prepareAndDeliver(deliver));
  };

  const prepareAndDeliver = async (deliver: (h: OutgoingHandover, live: () => boolean) => Promise<boolean>) => {
    const token = opening.current;
    const live = () => token === opening.current;
    let taken = false;
    try {
      setError(null);
      if (!(await sendChecks()) || !live()) return;
      // The message goes out even when its draft could not be saved (the failure is in the log).
      await flush().catch(() => false);
      if (!live()) return;
      const h = await handover();
      // A new opening meanwhile saved this message as a draft and now owns the editor.
      if (!live()) return;
      taken = await deliver(h, live);
    } finally {
      if (!taken && live()) handing.current = false;
    }
  };

  const send = () =>
    outboxStore.getState().sending
      ? Promise.resolve()
      : handOver(async (h) => {
          active.current = false;
          composeStore.getState().close();
          void sendWithUndo(h);
          return true;
        });

  const schedule = async (at: Date) => {
    setMenu(null);
    if (at.getTime() <= Date.now()) return void toast.error('Pick a time in the future');
    await handOver(async (h, live) => {
      if (!(await scheduleSend(h, at))) return false;
      if (live()) {
        active.current = false;
        composeStore.getState().close();
      }
      return true;
    });
  };

  /** Saves what changed and closes; a failed save keeps the composer open and says why. */
  const close = async () => {
    if (closing.current || handing.current) return;
    closing.current = true;
    const token = opening.current;
    // What a save compares with, as the flush judges it: after a failed save (an autosave still
    // running at the click included) the message counts as unsaved again.
    const unsaved = () => readyRef.current && currentFields() !== null && !sameAsBaseline(markNow());
    let saved = false;
    try {
      // Another round for typing during a save, or for a save that failed meanwhile.
      for (let more = true; more; ) {
        const yes = await flush();
        saved ||= yes;
        more = yes || unsaved();
      }
    } catch (e) {
      if (token !== opening.current) return;
      closing.current = false;
      setError(draftSaveFailed(e));
      toast.error(draftSaveFailed(e));
      return;
    }
    // A new opening meanwhile saved this message itself and is not to be closed.
    if (token !== opening.current) return;
    closing.current = false;
    active.current = false;
    composeStore.getState().close();
    if (saved) toast.info('Saved to drafts');
  };

  const discard = async () => {
    const ref = draftRef.current;
    if ((ref.id !== null || !sameAsBaseline(markNow())) && !(await confirm('Discard this message?'))) return;
    clearTimeout(timer.current);
    active.current = false;
    composeStore.getState().close();
    await savesSettled();
    if (ref.id !== null) void discardDraftRow(ref.id);
  };

  const pickFrom = (accountId: number, email: string | null) => {
    setMenu(null);
    const f = fieldsRef.current;
    if (f.accountId === accountId && (f.fromEmail ?? null) === email) return;
    const account = accountOf(accountId);
    const identity = findIdentity(account, email);
    fieldsRef.current = { ...f, accountId, fromEmail: identity?.email ?? null };
    setFields(fieldsRef.current);
    const sig = identity?.signatureHtml?.trim() ? identity.signatureHtml : account?.signatureHtml;
    const html = signatureToHtml(sig);
    if (editorRef.current) {
      setSignature(editorRef.current, html || null, composeStore.getState().mode === 'new' ? 'end' : 'none');
    }
  };

  const attach = async () => {
    try {
      const paths = await chooseFiles();
      if (paths.length) setAttachments((list) => [...list, ...withIds(paths.map((p) => ({ filename: fileNameOf(p), path: p })))]);
    } catch (e) {
      setError(String(e));
    }
  };

  // Escape closes; Ctrl/Cmd+Enter sends, anywhere in the window while the composer is on screen (a
  // docked one without its dock, behind the settings, is not).
  const onScreen = shown && (!docked || dockRect !== null);
  const keys = useRef({ send, close });
  keys.current = { send, close };
  useEffect(() => {
    if (!onScreen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        void keys.current.send();
      } else if (e.key === 'Escape' && !keyBelongsToWidget(e)) {
        e.preventDefault();
        void keys.current.close();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onScreen]);

  const signatures = useMemo<OfferedSignature[]>(() => {
    const ordered = [...accounts].sort((a, b) => Number(b.id === fields.accountId) - Number(a.id === fields.accountId));
    const out: OfferedSignature[] = [];
    for (const a of ordered) {
      if (a.signatureHtml?.trim()) out.push({ key: String(a.id), label: a.email, html: signatureToHtml(a.signatureHtml) });
      for (const i of a.identities) {
        if (i.signatureHtml?.trim()) out.push({ key: `${a.id}:${i.email}`, label: i.email, html: signatureToHtml(i.signatureHtml) });
      }
    }
    return out;
  }, [accounts, fields.accountId]);

  const account = accountOf(fields.accountId);
  const choices = accounts.length + accounts.reduce((n, a) => n + a.identities.length, 0);
  const hasRecipient = [fields.to, fields.cc, fields.bcc].some((t) => t.trim() !== '');
  const canSend = !!account && !sending && hasRecipient;
  const setField = (name: keyof Fields) => (value: string) => {
    fieldsRef.current = { ...fieldsRef.current, [name]: value };
    setFields(fieldsRef.current);
  };

  if (!store.open) return <AskDialog ask={ask} onDone={() => setAsk(null)} />;

  if (store.minimized) {
    return (
      <div className="compose-pill" role="dialog" aria-label="New message">
        <button type="button" className="compose-pill__open" title="Open the message" onClick={() => composeStore.getState().setMinimized(false)}>
          <Maximize2 size={14} aria-hidden="true" />
          <span className="compose-pill__subject">{fields.subject.trim() || '(No subject)'}</span>
        </button>
        <button type="button" className="compose-pill__close" aria-label="Close" title="Close" onClick={() => void close()}>
          <X size={14} />
        </button>
        <AskDialog ask={ask} onDone={() => setAsk(null)} />
      </div>
    );
  }

  const style: React.CSSProperties | undefined = docked
    ? dockRect
      ? { left: dockRect.left, top: dockRect.top, width: dockRect.width, height: dockRect.height }
      : { display: 'none' }
    : undefined;
  const presets = menu === 'schedule' ? schedulePresets(new Date()) : [];

  const windowEl = (
    <div
      className={docked ? 'composer composer--docked' : 'composer composer--floating'}
      style={style}
      role="dialog"
      aria-label="New message"
    >
      <header className="composer__header">
        <div className={canSend ? 'send-group' : 'send-group send-group--off'} ref={sendGroup}>
          <button type="button" className="send-group__send" title="Send (Ctrl+Enter)" disabled={!canSend} onClick={() => void send()}>
            {sending ? <Loader2 size={15} className="spin" aria-hidden="true" /> : <Send size={15} aria-hidden="true" />}
            <span>Send</span>
          </button>
          <button
            type="button"
            className="send-group__schedule"
            title="Schedule send"
            aria-label="Schedule send"
            disabled={!canSend}
            onClick={() => {
              setCustomTime(customTimeDefault(new Date()));
              setMenu((m) => (m === 'schedule' ? null : 'schedule'));
            }}
          >
            <ChevronDown size={15} />
          </button>
          <Popover open={menu === 'schedule'} onClose={() => setMenu(null)} container={sendGroup} label="Schedule send" width={280}>
            <PopoverHeading>Schedule send</PopoverHeading>
            {presets.map((p) => (
              <PopoverItem key={p.label} icon={<Clock size={14} />} label={p.label} hint={presetHint(p.at)} onClick={() => void schedule(p.at)} />
            ))}
            <PopoverDivider />
            <form
              className="schedule-form"
              onSubmit={(e) => {
                e.preventDefault();
                const at = parseLocalDateTime(customTime);
                if (at) void schedule(at);
              }}
            >
              <input
                type="datetime-local"
                className="text-input"
                aria-label="Custom send time"
                value={customTime}
                onChange={(e) => setCustomTime(e.target.value)}
              />
              <button type="submit" className="btn btn-sm btn-primary glass-tint glass-btn">
                Schedule
              </button>
            </form>
          </Popover>
        </div>
        <div className="from-group" ref={fromGroup}>
          <button
            type="button"
            className="from-button"
            disabled={choices < 2}
            onClick={() => setMenu((m) => (m === 'from' ? null : 'from'))}
          >
            <span className="from-button__label">From:</span>
            <span className="from-button__address">{fields.fromEmail ?? account?.email ?? 'No account'}</span>
            {choices > 1 ? <ChevronDown size={14} aria-hidden="true" /> : null}
          </button>
          <Popover open={menu === 'from'} onClose={() => setMenu(null)} container={fromGroup} label="From" width={300}>
            {accounts.map((a) => (
              <div key={a.id}>
                <PopoverItem
                  label={a.email}
                  detail={a.displayName !== a.email ? a.displayName : undefined}
                  checked={fields.accountId === a.id && fields.fromEmail === null}
                  onClick={() => pickFrom(a.id, null)}
                />
                {a.identities.map((i) => (
                  <PopoverItem
                    key={i.email}
                    indent
                    label={i.email}
                    detail={i.displayName ?? undefined}
                    checked={fields.accountId === a.id && fields.fromEmail?.toLowerCase() === i.email.toLowerCase()}
                    onClick={() => pickFrom(a.id, i.email)}
                  />
                ))}
              </div>
            ))}
          </Popover>
        </div>
        <div className="composer__actions">
          <button type="button" className="composer__icon-btn" title="Discard" aria-label="Discard" onClick={() => void discard()}>
            <Trash2 size={16} />
          </button>
          {readingPane === 'right' ? (
            <button
              type="button"
              className="composer__icon-btn"
              title={store.poppedOut ? 'Back to the reading pane' : 'Open in a window'}
              aria-label={store.poppedOut ? 'Back to the reading pane' : 'Open in a window'}
              aria-pressed={store.poppedOut}
              onClick={() => composeStore.getState().setPoppedOut(!store.poppedOut)}
            >
              {store.poppedOut ? <PanelRight size={16} /> : <Maximize2 size={16} />}
            </button>
          ) : null}
          <button type="button" className="composer__icon-btn" title="Minimize" aria-label="Minimize" onClick={() => composeStore.getState().setMinimized(true)}>
            <Minus size={16} />
          </button>
          <button type="button" className="composer__icon-btn" title="Close" aria-label="Close" onClick={() => void close()}>
            <X size={16} />
          </button>
        </div>
      </header>
      <div className="composer__fields">
        <div className="compose-field">
          <label className="compose-field__label" htmlFor="compose-to">To</label>
          <RecipientInput ref={toField} id="compose-to" label="To" value={fields.to} onChange={setField('to')} />
          {!showBcc ? (
            <button
              type="button"
              className="compose-field__bcc"
              onClick={() => {
                setShowBcc(true);
                requestAnimationFrame(() => bccField.current?.focus());
              }}
            >
              Bcc
            </button>
          ) : null}
        </div>
        <div className="compose-field">
          <label className="compose-field__label" htmlFor="compose-cc">Cc</label>
          <RecipientInput id="compose-cc" label="Cc" value={fields.cc} onChange={setField('cc')} />
        </div>
        {showBcc ? (
          <div className="compose-field">
            <label className="compose-field__label" htmlFor="compose-bcc">Bcc</label>
            <RecipientInput ref={bccField} id="compose-bcc" label="Bcc" value={fields.bcc} onChange={setField('bcc')} />
          </div>
        ) : null}
        <div className="compose-field compose-field--subject">
          <input
            className="compose-field__input compose-field__subject"
            placeholder="Add a subject"
            aria-label="Subject"
            autoComplete="off"
            value={fields.subject}
            onChange={(e) => setField('subject')(e.target.value)}
          />
          {savedAt ? (
            <span className="compose-field__saved">
              Draft saved at {savedAt.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}
            </span>
          ) : null}
        </div>
      </div>
      {editor ? (
        <ComposeToolbar
          editor={editor}
          onAttach={() => void attach()}
          signatures={signatures}
          templates={templates}
          onTemplate={(t) => {
            if (t.subject) setField('subject')(t.subject);
            toast.info(`Template applied: ${t.name}`);
          }}
          compact={compact}
          onToggleCompact={() => prefsStore.getState().setComposeCompactSpacing(!compact)}
        />
      ) : null}
      {attachments.length ? (
        <div className="composer__chips">
          {attachments.map((a) => (
            <AttachmentChip
              key={a.id}
              filename={a.filename}
              path={a.path}
              onRemove={() => setAttachments((list) => list.filter((x) => x.id !== a.id))}
            />
          ))}
        </div>
      ) : null}
      {error ? (
        <div className="composer__error" role="alert">
          <AlertTriangle size={14} aria-hidden="true" /> {error}
        </div>
      ) : null}
      <div
        className={compact ? 'composer__body compose-compact' : 'composer__body'}
        onMouseDown={(e) => {
          if (e.target === e.currentTarget) {
            e.preventDefault();
            editorRef.current?.commands.focus('end');
          }
        }}
      >
        <EditorContent editor={editor} />
      </div>
      <AskDialog ask={ask} onDone={() => setAsk(null)} />
    </div>
  );

  if (docked) return windowEl;
  return (
    <div className="composer-backdrop" onMouseDown={(e) => e.target === e.currentTarget && composeStore.getState().setMinimized(true)}>
      {windowEl}
    </div>
  );
}

function AskDialog({ ask, onDone }: { ask: Ask | null; onDone: () => void }) {
  const answer = (yes: boolean) => {
    ask?.resolve(yes);
    onDone();
  };
  return (
    <ConfirmDialog
      open={ask !== null}
      title="New message"
      message={ask?.message ?? ''}
      confirmLabel="OK"
      onConfirm={() => answer(true)}
      onCancel={() => answer(false)}
    />
  );
}

