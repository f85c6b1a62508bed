// Records that cross the IPC boundary, as the back end writes and reads them (camelCase keys).

export type Security = 'ssl' | 'starttls' | 'none';

/** One IMAP login. `password` is the secret or an OAuth password marker. */
export interface ImapConfig {
  host: string;
  port: number;
  username: string;
  password: string;
  /** The back end takes "ssl" when absent. */
  security?: Security;
}

/** One SMTP login; every field is required by the back end. */
export interface SmtpConfig {
  host: string;
  port: number;
  username: string;
  password: string;
  security: Security;
}

export interface OutgoingAttachment {
  filename: string;
  /** The file to read when `dataBase64` is absent; empty otherwise. */
  path?: string;
  contentType?: string | null;
  /** A part with a content id goes inline. */
  contentId?: string | null;
  dataBase64?: string | null;
}

export interface OutgoingMessage {
  /** A bare address, or a display name and the address in angle brackets. */
  from: string;
  to: string[];
  cc?: string[];
  bcc?: string[];
  subject: string;
  html?: string | null;
  text?: string | null;
  replyTo?: string | null;
  attachments?: OutgoingAttachment[];
}

/** Where the copy of a sent message goes; null asks for no copy. */
export interface SaveToSentTarget {
  imap: ImapConfig;
  folder: string;
}
export type SaveToSent = SaveToSentTarget | null;

export interface SendResult {
  messageId: string | null;
  /** Absent (or null) when no Sent copy was asked for. */
  imapAppended?: boolean | null;
}

export interface FolderInfo {
  name: string;
  path: string;
  delimiter: string | null;
  /** LIST attributes with their backslash, e.g. "\\Sent", "\\NoSelect". */
  flags: string[];
}

export interface FolderStatus {
  unseen: number;
  total: number;
  /** The mailbox's UIDVALIDITY; a new value means its UIDs name other messages. */
  uidValidity?: number;
}

export interface MessageSummary {
  uid: number;
  subject: string | null;
  from: string;
  to: string[];
  cc: string[];
  /** Unix seconds. */
  date: number | null;
  snippet: string | null;
  /** System flags without the backslash ("Seen", "Flagged" …), keywords as they are. */
  flags: string[];
  hasAttachments: boolean;
  isBulk: boolean;
  isAuto: boolean;
  messageId: string;
  inReplyTo: string;
  references: string[];
}

export interface AttachmentInfo {
  index: number;
  filename: string | null;
  contentType: string;
  size: number;
}

export interface UnsubscribeInfo {
  mailto: string | null;
  http: string | null;
  oneClick: boolean;
}

export interface MessageBody {
  uid: number;
  html: string | null;
  text: string | null;
  headers: [string, string][];
  attachments: AttachmentInfo[];
  unsubscribe: UnsubscribeInfo | null;
}

export interface MatchResult {
  summaries: MessageSummary[];
  more: boolean;
}

export interface UnreadByAddress {
  /** One count per given address, in the given order. */
  counts: number[];
  rest: number;
}

export type FlagMode = 'add' | 'remove' | 'replace';
export type MatchField = 'sender' | 'recipients';

export interface UpdaterStatus {
  canInstall: boolean;
  executable: string;
  blockedReason: string | null;
}

export interface StageProgress {
  phase: 'downloading' | 'verifying' | 'staging';
  received: number;
  total: number | null;
}

export interface ProviderDescription {
  domains: string[];
}

export interface ProviderDescriptions {
  google: ProviderDescription;
  microsoft: ProviderDescription;
}

export type OAuthProviderKey = 'google' | 'microsoft';

export interface SignInResult {
  handle: string;
  email: string;
}

export interface SendAsIdentity {
  email: string;
  displayName: string | null;
  isPrimary: boolean;
  external: boolean;
}

export interface DiscoveredServer {
  host: string;
  port: number;
  security: Security;
  /** May hold autoconfig placeholders such as "%EMAILADDRESS%". */
  username: string | null;
}

export interface ServerPair {
  imap: DiscoveredServer | null;
  smtp: DiscoveredServer | null;
}

export interface DiscoveryResult {
  mx: string[];
  autoconfig: ServerPair;
  srv: ServerPair;
}

export interface CloudResponse {
  status: number;
  /** The answer's JSON body, or null when it was empty or not JSON. */
  body: unknown;
}

/** The answer of `cloud_browser_sign_in`: the redemption body with the session token removed. */
export interface CloudSignInAnswer {
  user: unknown;
  [key: string]: unknown;
}

export interface ResendTemplateSummary {
  id: string;
  name: string;
  subject: string | null;
}

/** Extra data of a new-mail notification, handed back by `notification-open`. */
export interface NotificationExtra {
  accountId: number;
  folderPath: string;
  uid: number;
  subject: string;
  from: string | null;
  snippet: string;
  /** Unix seconds. */
  receivedAt: number;
}

export type LogLevel = 'info' | 'warn' | 'error' | 'debug';
