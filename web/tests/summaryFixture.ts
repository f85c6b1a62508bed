// One message summary as the back end answers it: the fields a test does not name are empty.
import type { MessageSummary } from '../src/types/ipc';

export function summaryFixture(uid: number, over: Partial<MessageSummary> = {}): MessageSummary {
  return {
    uid,
    subject: null,
    from: '',
    to: [],
    cc: [],
    date: null,
    snippet: null,
    flags: [],
    hasAttachments: false,
    isBulk: false,
    isAuto: false,
    messageId: '',
    inReplyTo: '',
    references: [],
    ...over,
  };
}
