// The composer's formatting toolbar. Every button keeps the editor's focus and names itself by
// its title; the state shown follows the editor's selection.
import { useRef, useState, type ReactNode } from 'react';
import { useEditorState, type Editor } from '@tiptap/react';
import {
  AlignCenter, AlignJustify, AlignLeft, AlignRight, Bold, ChevronDown, Eraser, FileText, Highlighter, ImagePlus,
  IndentDecrease, IndentIncrease, Italic, Link2, List, ListOrdered, Paperclip, PenLine, Quote, Redo2, Rows3,
  Strikethrough, Table2, Type, Underline, Undo2,
} from 'lucide-react';
import {
  FONTS, FONT_SIZES, HIGHLIGHT_COLOURS, TEXT_COLOURS, fontLabel, isAllowedLinkUri, normalizeLinkHref, sizeLabel,
} from '../../domain/compose';
import { classNames } from '../../kit/classNames';
import { toast } from '../../stores/toastStore';
import { MAX_EMBED_BYTES, insertImage, readAsDataUrl } from './editor/embedImages';
import { setSignature } from './editor/signature';
import { Popover, PopoverDivider, PopoverHeading, PopoverItem } from './Popover';

export interface OfferedSignature {
  key: string;
  label: string;
  html: string;
}

export interface TemplateChoice {
  id: string;
  name: string;
  subject: string | null;
}

export interface ComposeToolbarProps {
  editor: Editor;
  onAttach: () => void;
  signatures: OfferedSignature[];
  templates: TemplateChoice[];
  onTemplate: (t: TemplateChoice) => void;
  compact: boolean;
  onToggleCompact: () => void;
}

type MenuName = 'font' | 'size' | 'highlight' | 'color' | 'align' | 'link' | 'table' | 'signature' | 'templates';

function ToolButton({
  title, onRun, active, disabled, children, className,
}: { title: string; onRun: () => void; active?: boolean; disabled?: boolean; children: ReactNode; className?: string }) {
  return (
    <button
      type="button"
      className={classNames('tool-btn', active && 'tool-btn--on', className)}
      title={title}
      aria-label={title}
      aria-pressed={active ?? undefined}
      disabled={disabled}
      onMouseDown={(e) => e.preventDefault()}
      onClick={onRun}
    >
      {children}
    </button>
  );
}

function Palette({ colours, onPick }: { colours: string[]; onPick: (c: string) => void }) {
  return (
    <div className="tool-palette">
      {colours.map((c) => (
        <button
          key={c}
          type="button"
          className="tool-palette__swatch"
          style={{ background: c }}
          title={c}
          aria-label={c}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onPick(c)}
        />
      ))}
    </div>
  );
}

function LinkForm({ editor, onDone }: { editor: Editor; onDone: () => void }) {
  const onLink = editor.isActive('link');
  const [text, setText] = useState<string>(onLink ? String(editor.getAttributes('link').href ?? '') : '');
  const remove = () => {
    editor.chain().focus().extendMarkRange('link').unsetLink().run();
    onDone();
  };
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (!text.trim()) return remove();
    const href = normalizeLinkHref(text);
    // A refused address (javascript: and the like) links nothing.
    if (isAllowedLinkUri(href)) {
      const { empty } = editor.state.selection;
      if (empty && !onLink) {
        editor.chain().focus().insertContent({ type: 'text', text: text.trim(), marks: [{ type: 'link', attrs: { href } }] }).run();
      } else {
        editor.chain().focus().extendMarkRange('link').setLink({ href }).run();
      }
    }
    onDone();
  };
  return (
    <form className="link-form" onSubmit={submit}>
      <input
        className="text-input"
        autoFocus
        spellCheck={false}
        placeholder="Paste or type a link"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className="link-form__buttons">
        {onLink ? (
          <button type="button" className="btn btn-sm btn-ghost" onClick={remove}>
            Remove
          </button>
        ) : null}
        <button type="submit" className="btn btn-sm btn-primary glass-tint glass-btn">
          {onLink ? 'Update' : 'Insert'}
        </button>
      </div>
    </form>
  );
}

function TablePicker({ editor, onDone }: { editor: Editor; onDone: () => void }) {
  const [hover, setHover] = useState<{ c: number; r: number } | null>(null);
  const inTable = editor.isActive('table');
  const run = (fn: () => void) => () => {
    fn();
    onDone();
  };
  return (
    <div className="table-picker">
      <div className="compose-popover__heading">{hover ? `${hover.c} × ${hover.r} table` : 'Insert table'}</div>
      <div className="table-picker__grid" onMouseLeave={() => setHover(null)}>
        {Array.from({ length: 6 }, (_, r) =>
          Array.from({ length: 8 }, (_, c) => (
            <button
              key={`${r}-${c}`}
              type="button"
              aria-label={`${c + 1} by ${r + 1} table`}
              className={classNames('table-picker__cell', hover && c < hover.c && r < hover.r && 'table-picker__cell--on')}
              onMouseEnter={() => setHover({ c: c + 1, r: r + 1 })}
              onMouseDown={(e) => e.preventDefault()}
              onClick={run(() => editor.chain().focus().insertTable({ rows: r + 1, cols: c + 1, withHeaderRow: false }).run())}
            />
          )),
        )}
      </div>
      {inTable ? (
        <>
          <PopoverDivider />
          <PopoverItem label="Insert row above" onClick={run(() => editor.chain().focus().addRowBefore().run())} />
          <PopoverItem label="Insert row below" onClick={run(() => editor.chain().focus().addRowAfter().run())} />
          <PopoverItem label="Insert column left" onClick={run(() => editor.chain().focus().addColumnBefore().run())} />
          <PopoverItem label="Insert column right" onClick={run(() => editor.chain().focus().addColumnAfter().run())} />
          <PopoverDivider />
          <PopoverItem label="Delete row" onClick={run(() => editor.chain().focus().deleteRow().run())} />
          <PopoverItem label="Delete column" onClick={run(() => editor.chain().focus().deleteColumn().run())} />
          <PopoverItem label="Delete table" onClick={run(() => editor.chain().focus().deleteTable().run())} />
        </>
      ) : null}
    </div>
  );
}

const ALIGN_ICONS = { left: AlignLeft, center: AlignCenter, right: AlignRight, justify: AlignJustify };

export function ComposeToolbar({ editor, onAttach, signatures, templates, onTemplate, compact, onToggleCompact }: ComposeToolbarProps) {
  const bar = useRef<HTMLDivElement>(null);
  const [menu, setMenu] = useState<MenuName | null>(null);
  const [highlight, setHighlight] = useState('#ffff00');
  const [colour, setColour] = useState('#c00000');
  const picture = useRef<HTMLInputElement>(null);
  const s = useEditorState({
    editor,
    selector: ({ editor: e }) => ({
      bold: e.isActive('bold'),
      italic: e.isActive('italic'),
      underline: e.isActive('underline'),
      strike: e.isActive('strike'),
      bullet: e.isActive('bulletList'),
      ordered: e.isActive('orderedList'),
      quote: e.isActive('blockquote'),
      link: e.isActive('link'),
      table: e.isActive('table'),
      listItem: e.isActive('listItem'),
      align: ((['center', 'right', 'justify'] as const).find((a) => e.isActive({ textAlign: a })) ?? 'left') as keyof typeof ALIGN_ICONS,
      family: (e.getAttributes('textStyle').fontFamily as string | undefined) ?? null,
      size: (e.getAttributes('textStyle').fontSize as string | undefined) ?? null,
      canUndo: e.can().undo(),
      canRedo: e.can().redo(),
    }),
  });
  const chain = () => editor.chain().focus();
  const toggle = (name: MenuName) => setMenu((m) => (m === name ? null : name));
  const close = () => setMenu(null);
  const font = fontLabel(s.family);
  const size = sizeLabel(s.size);
  const AlignIcon = ALIGN_ICONS[s.align];

  const pickPicture = async (e: React.ChangeEvent<HTMLInputElement>) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (!file) return;
    if (file.size > MAX_EMBED_BYTES) return void toast.error('Image too large to embed (max 5 MB)');
    insertImage(editor, await readAsDataUrl(file));
  };

  return (
    <div className="compose-toolbar" ref={bar} role="toolbar" aria-label="Formatting">
      <div className="tool-group">
        <ToolButton title="Undo (Ctrl+Z)" disabled={!s.canUndo} onRun={() => chain().undo().run()}><Undo2 size={16} /></ToolButton>
        <ToolButton title="Redo (Ctrl+Y)" disabled={!s.canRedo} onRun={() => chain().redo().run()}><Redo2 size={16} /></ToolButton>
      </div>
      <div className="tool-group">
        <div className="tool-menu">
          <ToolButton title="Font" className="tool-btn--font" onRun={() => toggle('font')}>
            <span className="tool-btn__text">{font}</span><ChevronDown size={12} />
          </ToolButton>
          <Popover open={menu === 'font'} onClose={close} container={bar} label="Font">
            {FONTS.map((f) => (
              <PopoverItem
                key={f.label}
                label={f.label}
                checked={f.label === font}
                style={{ fontFamily: f.stack ?? 'Arial, Helvetica, sans-serif' }}
                onClick={() => {
                  if (f.stack) chain().setFontFamily(f.stack).run();
                  else chain().unsetFontFamily().run();
                  close();
                }}
              />
            ))}
          </Popover>
        </div>
        <div className="tool-menu">
          <ToolButton title="Font size" className="tool-btn--size" onRun={() => toggle('size')}>
            <span className="tool-btn__text">{size}</span><ChevronDown size={12} />
          </ToolButton>
          <Popover open={menu === 'size'} onClose={close} container={bar} label="Font size">
            {FONT_SIZES.map((n) => (
              <PopoverItem
                key={n}
                label={String(n)}
                checked={String(n) === size}
                onClick={() => {
                  if (n === 11) chain().unsetFontSize().run();
                  else chain().setFontSize(`${n}pt`).run();
                  close();
                }}
              />
            ))}
          </Popover>
        </div>
      </div>
      <div className="tool-group">
        <ToolButton title="Bold (Ctrl+B)" active={s.bold} onRun={() => chain().toggleBold().run()}><Bold size={16} /></ToolButton>
        <ToolButton title="Italic (Ctrl+I)" active={s.italic} onRun={() => chain().toggleItalic().run()}><Italic size={16} /></ToolButton>
        <ToolButton title="Underline (Ctrl+U)" active={s.underline} onRun={() => chain().toggleUnderline().run()}><Underline size={16} /></ToolButton>
        <ToolButton title="Strikethrough" active={s.strike} onRun={() => chain().toggleStrike().run()}><Strikethrough size={16} /></ToolButton>
      </div>
      <div className="tool-group">
        <div className="tool-menu tool-split">
          <ToolButton title="Highlight" onRun={() => chain().setHighlight({ color: highlight }).run()}>
            <Highlighter size={16} /><span className="tool-btn__bar" style={{ background: highlight }} />
          </ToolButton>
          <ToolButton title="Highlight colors" className="tool-btn--arrow" onRun={() => toggle('highlight')}><ChevronDown size={12} /></ToolButton>
          <Popover open={menu === 'highlight'} onClose={close} container={bar} label="Highlight colors">
            <Palette colours={HIGHLIGHT_COLOURS} onPick={(c) => { setHighlight(c); chain().setHighlight({ color: c }).run(); close(); }} />
            <PopoverItem label="No highlight" onClick={() => { chain().unsetHighlight().run(); close(); }} />
          </Popover>
        </div>
        <div className="tool-menu tool-split">
          <ToolButton title="Font color" onRun={() => chain().setColor(colour).run()}>
            <Type size={16} /><span className="tool-btn__bar" style={{ background: colour }} />
          </ToolButton>
          <ToolButton title="Font color colors" className="tool-btn--arrow" onRun={() => toggle('color')}><ChevronDown size={12} /></ToolButton>
          <Popover open={menu === 'color'} onClose={close} container={bar} label="Font color colors">
            <Palette colours={TEXT_COLOURS} onPick={(c) => { setColour(c); chain().setColor(c).run(); close(); }} />
            <PopoverItem label="Automatic" onClick={() => { chain().unsetColor().run(); close(); }} />
          </Popover>
        </div>
      </div>
      <div className="tool-group">
        <ToolButton title="Bullets" active={s.bullet} onRun={() => chain().toggleBulletList().run()}><List size={16} /></ToolButton>
        <ToolButton title="Numbering" active={s.ordered} onRun={() => chain().toggleOrderedList().run()}><ListOrdered size={16} /></ToolButton>
        <ToolButton title="Decrease indent" onRun={() => (s.listItem ? chain().liftListItem('listItem').run() : chain().outdent().run())}>
          <IndentDecrease size={16} />
        </ToolButton>
        <ToolButton title="Increase indent" onRun={() => (s.listItem ? chain().sinkListItem('listItem').run() : chain().indent().run())}>
          <IndentIncrease size={16} />
        </ToolButton>
        <div className="tool-menu">
          <ToolButton title="Align" onRun={() => toggle('align')}><AlignIcon size={16} /><ChevronDown size={12} /></ToolButton>
          <Popover open={menu === 'align'} onClose={close} container={bar} label="Align">
            <PopoverItem icon={<AlignLeft size={14} />} label="Align left" checked={s.align === 'left'} onClick={() => { chain().unsetTextAlign().run(); close(); }} />
            <PopoverItem icon={<AlignCenter size={14} />} label="Center" checked={s.align === 'center'} onClick={() => { chain().setTextAlign('center').run(); close(); }} />
            <PopoverItem icon={<AlignRight size={14} />} label="Align right" checked={s.align === 'right'} onClick={() => { chain().setTextAlign('right').run(); close(); }} />
            <PopoverItem icon={<AlignJustify size={14} />} label="Justify" checked={s.align === 'justify'} onClick={() => { chain().setTextAlign('justify').run(); close(); }} />
          </Popover>
        </div>
        <ToolButton title="Quote" active={s.quote} onRun={() => chain().toggleBlockquote().run()}><Quote size={16} /></ToolButton>
        <ToolButton title="Clear formatting" onRun={() => chain().unsetAllMarks().unsetTextAlign().clearNodes().run()}><Eraser size={16} /></ToolButton>
      </div>
      <div className="tool-group">
        <div className="tool-menu">
          <ToolButton title="Link" active={s.link} onRun={() => toggle('link')}><Link2 size={16} /></ToolButton>
          <Popover open={menu === 'link'} onClose={close} container={bar} label="Link" width={300}>
            <LinkForm editor={editor} onDone={close} />
          </Popover>
        </div>
        <ToolButton title="Attach file" onRun={onAttach}><Paperclip size={16} /></ToolButton>
        <ToolButton title="Insert picture" onRun={() => picture.current?.click()}><ImagePlus size={16} /></ToolButton>
        <input ref={picture} type="file" accept="image/*" hidden onChange={pickPicture} />
        <div className="tool-menu">
          <ToolButton title="Table" active={s.table} onRun={() => toggle('table')}><Table2 size={16} /></ToolButton>
          <Popover open={menu === 'table'} onClose={close} container={bar} label="Table" width={216}>
            <TablePicker editor={editor} onDone={close} />
          </Popover>
        </div>
        <div className="tool-menu">
          <ToolButton title="Signature" onRun={() => toggle('signature')}><PenLine size={16} /></ToolButton>
          <Popover open={menu === 'signature'} onClose={close} container={bar} label="Signature" width={260}>
            {signatures.length === 0 ? (
              <div className="compose-popover__empty">No signatures yet. Add one in Settings.</div>
            ) : (
              <>
                <PopoverHeading>Insert signature</PopoverHeading>
                {signatures.map((sig) => (
                  <PopoverItem key={sig.key} label={sig.label} onClick={() => { setSignature(editor, sig.html, 'cursor'); close(); }} />
                ))}
                <PopoverDivider />
                <PopoverItem label="Remove signature" onClick={() => { setSignature(editor, null, 'none'); close(); }} />
              </>
            )}
          </Popover>
        </div>
      </div>
      <div className="tool-group tool-group--last">
        <ToolButton
          title={compact ? 'Line spacing: compact' : 'Line spacing: normal'}
          active={compact}
          onRun={onToggleCompact}
        >
          <Rows3 size={16} />
        </ToolButton>
        {templates.length ? (
          <div className="tool-menu">
            <ToolButton title="Resend templates" onRun={() => toggle('templates')}><FileText size={16} /><ChevronDown size={12} /></ToolButton>
            <Popover open={menu === 'templates'} onClose={close} container={bar} label="Resend templates" align="right" width={280}>
              {templates.map((t) => (
                <PopoverItem key={t.id} label={t.name} detail={t.subject ?? undefined} onClick={() => { onTemplate(t); close(); }} />
              ))}
            </Popover>
          </div>
        ) : null}
      </div>
    </div>
  );
}
