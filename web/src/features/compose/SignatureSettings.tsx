// The Signature page: one signature per account and per send-as address, written visually or as
// raw HTML, with a preview drawn as the composer draws it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { EditorContent, useEditor, type Editor } from '@tiptap/react';
import { Bold, Code2, Eraser, ImagePlus, Italic, Link2, List, ListOrdered, Redo2, Underline, Undo2 } from 'lucide-react';
import { useAccountsStore } from '../../stores/accountsStore';
import { usePrefsStore } from '../../stores/prefsStore';
import { saveSignature } from '../../stores/signatureStore';
import { toast } from '../../stores/toastStore';
import { classNames } from '../../kit/classNames';
import { EMPTY_BODY } from '../../domain/compose';
import { signatureEditorExtensions } from './editor/extensions';
import { MAX_EMBED_BYTES, embedImageFiles, insertImage, readAsDataUrl } from './editor/embedImages';
import { drawSignature } from './editor/signatureHtml';

const RICH = /<(table|style|font|span|div|center)\b|\s(style|class)\s*=/i;
const NBSP3 = '\u00a0\u00a0\u00a0';

export function signatureMode(html: string): 'html' | 'visual' {
  return RICH.test(html) ? 'html' : 'visual';
}

function Preview({ html }: { html: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const theme = usePrefsStore((s) => s.theme);
  useLayoutEffect(() => {
    if (!ref.current) return;
    const el = ref.current;
    const frame = requestAnimationFrame(() => drawSignature(el, html));
    return () => cancelAnimationFrame(frame);
  }, [html, theme]);
  return <div ref={ref} className="signature-preview" />;
}

function Tool({ title, onRun, children }: { title: string; onRun: () => void; children: React.ReactNode }) {
  return (
    <button type="button" className="tool-btn" title={title} aria-label={title} onMouseDown={(e) => e.preventDefault()} onClick={onRun}>
      {children}
    </button>
  );
}

export function SignatureSettings() {
  const accounts = useAccountsStore((s) => s.accounts);
  const activeAccountId = useAccountsStore((s) => s.activeAccountId);
  const first = accounts.find((a) => a.id === activeAccountId) ?? accounts[0];
  const [selection, setSelection] = useState<{ accountId: number; address: string | null } | null>(null);
  const sel = selection ?? (first ? { accountId: first.id, address: null } : null);
  const account = accounts.find((a) => a.id === sel?.accountId);
  const identity = sel?.address ? account?.identities.find((i) => i.email.toLowerCase() === sel.address!.toLowerCase()) : undefined;
  const stored = (sel?.address ? identity?.signatureHtml : account?.signatureHtml) ?? '';
  const [mode, setMode] = useState<'html' | 'visual'>('visual');
  const [draft, setDraft] = useState('');
  const [changed, setChanged] = useState(false);
  const [saving, setSaving] = useState(false);
  const picture = useRef<HTMLInputElement>(null);
  const editorRef = useRef<Editor | null>(null);
  const editor = useEditor({
    extensions: signatureEditorExtensions(),
    content: EMPTY_BODY,
    editorProps: {
      attributes: { class: 'pelory-editor signature-editor', 'aria-label': 'Signature' },
      handlePaste: (_v, e) => embedImageFiles(editorRef.current as Editor, e.clipboardData),
      handleDrop: (_v, e, _s, moved) => !moved && embedImageFiles(editorRef.current as Editor, (e as DragEvent).dataTransfer),
    },
    onUpdate: ({ editor: e }) => {
      setDraft(e.getHTML());
      setChanged(true);
    },
  });
  editorRef.current = editor;

  const reset = () => {
    const m = signatureMode(stored);
    setMode(m);
    setDraft(stored);
    setChanged(false);
    if (m === 'visual') editor?.commands.setContent(stored || EMPTY_BODY, { emitUpdate: false });
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(reset, [sel?.accountId, sel?.address, editor]);

  if (!first || !sel || !account) {
    return (
      <section className="settings-page signature-page">
        <h2>Signature</h2>
        <p className="settings-page__lead">Write it visually or drop straight into the HTML.</p>
        <p>Add an account first — signatures are stored per account.</p>
      </section>
    );
  }

  const anyIdentity = accounts.some((a) => a.identities.length > 0);
  const toHtml = () => {
    setDraft(editor?.getHTML() ?? draft);
    setMode('html');
  };
  const toVisual = () => {
    if (RICH.test(draft)) {
      const ok = window.confirm(
        "The visual editor can't represent everything in this HTML — tables, inline styles and custom classes will be dropped.\n\nSwitch anyway?",
      );
      if (!ok) return;
    }
    editor?.commands.setContent(draft || EMPTY_BODY, { emitUpdate: false });
    setDraft(editor?.getHTML() ?? draft);
    setMode('visual');
    setChanged(true);
  };
  const save = async () => {
    const trimmed = draft.trim();
    const html = trimmed === '<p></p>' || trimmed === '<p><br></p>' || trimmed === '' ? null : trimmed;
    setSaving(true);
    try {
      await saveSignature(account.id, sel.address, html);
      setChanged(false);
      toast.success('Signature saved');
    } catch (e) {
      toast.error(`Could not save signature: ${String(e)}`);
    } finally {
      setSaving(false);
    }
  };
  const chain = () => editor!.chain().focus();
  const link = () => {
    const current = String(editor?.getAttributes('link').href ?? 'https://');
    const answer = window.prompt('Link URL', current || 'https://');
    if (answer === null) return;
    if (!answer.trim()) chain().extendMarkRange('link').unsetLink().run();
    else chain().extendMarkRange('link').setLink({ href: answer.trim() }).run();
  };

  return (
    <section className="settings-page signature-page">
      <h2>Signature</h2>
      <p className="settings-page__lead">Write it visually or drop straight into the HTML.</p>
      {accounts.length > 1 || anyIdentity ? (
        <label className="form-field">
          <span className="form-field-label">{anyIdentity ? 'Address' : 'Account'}</span>
          <select
            className="select-input"
            value={`${sel.accountId}:${sel.address ?? ''}`}
            onChange={(e) => {
              const v = e.target.value;
              const at = v.indexOf(':');
              setSelection({ accountId: Number(v.slice(0, at)), address: v.slice(at + 1) || null });
            }}
          >
            {accounts.map((a) => [
              <option key={a.id} value={`${a.id}:`}>
                {a.displayName && a.displayName !== a.email ? `${a.displayName} · ${a.email}` : a.email}
              </option>,
              ...a.identities.map((i) => (
                <option key={`${a.id}:${i.email}`} value={`${a.id}:${i.email}`}>
                  {NBSP3 + i.email}
                </option>
              )),
            ])}
          </select>
        </label>
      ) : null}
      <div className="signature-page__bar">
        {mode === 'visual' && editor ? (
          <div className="compose-toolbar signature-toolbar" role="toolbar" aria-label="Formatting">
            <div className="tool-group">
              <Tool title="Bold" onRun={() => chain().toggleBold().run()}><Bold size={16} /></Tool>
              <Tool title="Italic" onRun={() => chain().toggleItalic().run()}><Italic size={16} /></Tool>
              <Tool title="Underline" onRun={() => chain().toggleUnderline().run()}><Underline size={16} /></Tool>
            </div>
            <div className="tool-group">
              <Tool title="Link" onRun={link}><Link2 size={16} /></Tool>
              <Tool title="Insert image" onRun={() => picture.current?.click()}><ImagePlus size={16} /></Tool>
            </div>
            <div className="tool-group">
              <Tool title="Bulleted list" onRun={() => chain().toggleBulletList().run()}><List size={16} /></Tool>
              <Tool title="Numbered list" onRun={() => chain().toggleOrderedList().run()}><ListOrdered size={16} /></Tool>
            </div>
            <div className="tool-group tool-group--last">
              <Tool title="Clear formatting" onRun={() => chain().unsetAllMarks().clearNodes().run()}><Eraser size={16} /></Tool>
              <Tool title="Undo" onRun={() => chain().undo().run()}><Undo2 size={16} /></Tool>
              <Tool title="Redo" onRun={() => chain().redo().run()}><Redo2 size={16} /></Tool>
            </div>
          </div>
        ) : (
          <div className="signature-page__note">Raw HTML — saved exactly as written.</div>
        )}
        <button
          type="button"
          className={classNames('tool-btn', mode === 'html' && 'tool-btn--on')}
          title={mode === 'visual' ? 'Edit the HTML source' : 'Back to the visual editor'}
          aria-label={mode === 'visual' ? 'Edit the HTML source' : 'Back to the visual editor'}
          aria-pressed={mode === 'html'}
          onClick={mode === 'visual' ? toHtml : toVisual}
        >
          <Code2 size={16} />
        </button>
      </div>
      <input
        ref={picture}
        type="file"
        accept="image/*"
        hidden
        onChange={async (e) => {
          const file = e.target.files?.[0];
          e.target.value = '';
          if (!file || !editor) return;
          if (file.size > MAX_EMBED_BYTES) return void toast.error('Image too large to embed (max 5 MB)');
          insertImage(editor, await readAsDataUrl(file));
        }}
      />
      <div hidden={mode !== 'visual'} className="signature-page__editor">
        <EditorContent editor={editor} />
      </div>
      {mode === 'html' ? (
        <>
          <textarea
            className="signature-page__source"
            rows={14}
            spellCheck={false}
            placeholder={'Jane Doe<br>\n<a href="https://example.com">example.com</a>'}
            value={draft}
            onChange={(e) => {
              setDraft(e.target.value);
              setChanged(true);
            }}
          />
          {draft.trim() ? (
            <>
              <h3 className="signature-page__preview-title">Preview</h3>
              <Preview html={draft} />
            </>
          ) : null}
        </>
      ) : null}
      <p className="settings-page__help">
        Appended below your message when you compose, reply or forward. Images are embedded in the message itself, so
        they show up without the recipient having to load anything remote.
        {sel.address ? " Leave it empty to use the account's signature for this address." : ''}
      </p>
      <div className="signature-page__actions">
        <button type="button" className="btn btn-md btn-primary glass-tint glass-btn" disabled={!changed || saving} onClick={() => void save()}>
          {saving ? 'Saving…' : 'Save signature'}
        </button>
        <button type="button" className="btn btn-md btn-secondary glass glass-btn" disabled={!changed || saving} onClick={reset}>
          Discard changes
        </button>
      </div>
    </section>
  );
}
