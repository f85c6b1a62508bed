// The editors' content: what a message body and a signature may hold, in this order.
import type { Extensions } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import Image from '@tiptap/extension-image';
import { Color, FontFamily, FontSize, TextStyle } from '@tiptap/extension-text-style';
import Highlight from '@tiptap/extension-highlight';
import TextAlign from '@tiptap/extension-text-align';
import { Table, TableCell, TableHeader, TableRow } from '@tiptap/extension-table';
import { isAllowedLinkUri } from '../../../domain/compose';
import { Indent } from './indent';
import { Signature } from './signature';
import { FoldedQuote } from './foldedQuote';
import { SendShortcut } from './sendShortcut';

export const CELL_STYLE = 'border:1px solid #bfbfbf;padding:4px 8px;vertical-align:top';

// One check for every way a link gets in: parsed or pasted HTML, autolink and setLink.
const starterKit = StarterKit.configure({
  link: {
    openOnClick: false,
    autolink: true,
    defaultProtocol: 'https',
    isAllowedUri: (url) => isAllowedLinkUri(url),
  },
});

const images = Image.configure({ inline: false, allowBase64: true });

export function composerExtensions(): Extensions {
  return [
    starterKit,
    images,
    TextStyle,
    Color,
    FontFamily,
    FontSize,
    Highlight.configure({ multicolor: true }),
    TextAlign.configure({ types: ['heading', 'paragraph'], alignments: ['left', 'center', 'right', 'justify'] }),
    Indent,
    Table.configure({ resizable: false, HTMLAttributes: { style: 'border-collapse:collapse' } }),
    TableRow,
    TableHeader.configure({ HTMLAttributes: { style: `${CELL_STYLE};font-weight:bold` } }),
    TableCell.configure({ HTMLAttributes: { style: CELL_STYLE } }),
    Signature,
    FoldedQuote,
    SendShortcut,
  ];
}

export function signatureEditorExtensions(): Extensions {
  return [starterKit, images];
}
