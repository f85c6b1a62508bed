// The stored form of a queued message and the way back from it into the composer.
import type { OutgoingAttachment } from '../../types';
import { extractInlineImages, splitAddressList } from './sendRules';
import { normalizeOutgoingHtml } from './textRules';

import type { ComposeMode } from '../../db/drafts';

export type { ComposeMode };

/** A file the user attached; the back end reads it when the message goes out. */
export interface FileAttachment {
  filename: string;
  path: string;
}

/** A queued message as `scheduled_sends.payload_json` holds it, keys in this order. */
export interface ScheduledSendPayload {
  /** Only present when the user chose a send-as address. */
  from?: string;
  to: string[];
  cc: string[];
  bcc: string[];
  subject: string;
  html: string;
  text: string;
  attachments: OutgoingAttachment[];
}

/** What the user wrote, as the composer hands it to the sending path. */
export interface OutgoingDraft {
  fromEmail: string | null;
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  bodyHtml: string;
  text: string;
  attachments: FileAttachment[];
}

/** The body as it goes out: normalised, embedded images turned into inline parts after the files. */
export function prepareOutgoingBody(
  bodyHtml: string,
  files: readonly FileAttachment[],
  compact: boolean,
): { html: string; attachments: OutgoingAttachment[] } {
  const fileParts: OutgoingAttachment[] = files.map((f) => ({ filename: f.filename, path: f.path }));
  return extractInlineImages(normalizeOutgoingHtml(bodyHtml, compact), fileParts);
}

/** The payload of a message whose body was prepared for sending (see `prepareOutgoingBody`). */
export function payloadFromPrepared(
  draft: Omit<OutgoingDraft, 'bodyHtml' | 'attachments'>,
  body: { html: string; attachments: OutgoingAttachment[] },
): ScheduledSendPayload {
  const from = (draft.fromEmail ?? '').trim();
  return {
    ...(from ? { from } : {}),
    to: splitAddressList(draft.to),
    cc: splitAddressList(draft.cc),
    bcc: splitAddressList(draft.bcc),
    subject: draft.subject,
    html: body.html,
    text: draft.text,
    attachments: body.attachments,
  };
}

export function buildScheduledPayload(draft: OutgoingDraft, compact: boolean): ScheduledSendPayload {
  return payloadFromPrepared(draft, prepareOutgoingBody(draft.bodyHtml, draft.attachments, compact));
}

/** What `openComposeWith` takes back from a queued message. */
export interface OutboxPrefill {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  bodyHtml: string;
  fromEmail: string | null;
  attachments: FileAttachment[];
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

/**
 * A queued message opened for editing: the user's files come back as attachments and every
 * inline image goes back into the HTML as its `data:` URL, so nothing is lost on the way.
 */
export function outboxEditPrefill(payload: Partial<ScheduledSendPayload>): OutboxPrefill {
  const parts = Array.isArray(payload.attachments) ? payload.attachments : [];
  let html = typeof payload.html === 'string' ? payload.html : '';
  const files: FileAttachment[] = [];
  for (const part of parts) {
    if (part.contentId && part.dataBase64) {
      const type = part.contentType || 'application/octet-stream';
      html = html.replace(
        new RegExp(`(\\ssrc=)(["'])cid:${escapeRegExp(part.contentId)}\\2`, 'gi'),
        (_m, attr: string, quote: string) => `${attr}${quote}data:${type};base64,${part.dataBase64}${quote}`,
      );
    } else if (part.path) {
      files.push({ filename: part.filename, path: part.path });
    }
  }
  return {
    to: listOf(payload.to).join(', '),
    cc: listOf(payload.cc).join(', '),
    bcc: listOf(payload.bcc).join(', '),
    subject: typeof payload.subject === 'string' ? payload.subject : '',
    bodyHtml: html,
    fromEmail: typeof payload.from === 'string' && payload.from ? payload.from : null,
    attachments: files,
  };
}
