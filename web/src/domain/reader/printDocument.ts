// The document a conversation prints as: a header of subject, sender and date over the newest body.
import { safeMailHtml } from '../mailHtml';
import { policyHead } from '../mailHtml/frameDocument';
import { escapeHtml } from './readerText';

export interface PrintInput {
  subject: string;
  sender: string;
  date: string;
  html: string | null;
  text: string | null;
  snippet: string;
  showRemote: boolean;
}

const PRINT_STYLE =
  'body { font-family: -apple-system, "Segoe UI", Roboto, sans-serif; color: #111; margin: 24px; }\n' +
  '.print-header { border-bottom: 1px solid #ccc; padding-bottom: 12px; margin-bottom: 16px; }\n' +
  '.print-header h1 { font-size: 18px; margin: 0 0 6px; }\n' +
  '.print-header p { font-size: 12px; margin: 2px 0; color: #444; }';

export function printDocument(input: PrintInput): string {
  const subject = escapeHtml(input.subject || '(no subject)');
  const content = input.html
    ? safeMailHtml(input.html, input.showRemote)
    : input.text
      ? `<pre style="white-space:pre-wrap;font-family:inherit;">${escapeHtml(input.text)}</pre>`
      : `<p>${escapeHtml(input.snippet || 'No content.')}</p>`;
  return (
    `<!doctype html><html><head>${policyHead(input.showRemote)}<meta charset="utf-8"><title>${subject}</title>` +
    `<style>${PRINT_STYLE}</style></head><body>` +
    `<div class="print-header"><h1>${subject}</h1><p>From: ${escapeHtml(input.sender || 'Unknown')}</p>` +
    `<p>Date: ${escapeHtml(input.date)}</p></div>${content}</body></html>`
  );
}
