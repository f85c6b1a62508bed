// One method per back-end command (camelCase of its name), positional arguments in the order of
// the command's keys. Methods that log in to a mail server go through the paused-account guard.
import { Channel, invoke } from '../host/bridge';
import type {
  CloudResponse,
  CloudSignInAnswer,
  DiscoveryResult,
  FlagMode,
  FolderInfo,
  FolderStatus,
  ImapConfig,
  LogLevel,
  MatchField,
  MatchResult,
  MessageBody,
  MessageSummary,
  OutgoingMessage,
  ProviderDescriptions,
  ResendTemplateSummary,
  SaveToSent,
  SendAsIdentity,
  SendResult,
  SignInResult,
  SmtpConfig,
  StageProgress,
  UnreadByAddress,
  UpdaterStatus,
} from '../types/ipc';
import { runBeforeExit } from './beforeExit';
import { guardedInvoke } from './pausedGuard';

export {
  PAUSED_ACCOUNT_TEXT,
  guardedInvoke,
  isPausedLogin,
  parsePausedIds,
  pausedServerKeysFor,
  serverKey,
  setPausedServerKeys,
} from './pausedGuard';
export type { PausableAccount } from './pausedGuard';

export const ipcClient = {
  ping: () => invoke<string>('ping', {}),

  // IMAP
  imapTestConnection: (config: ImapConfig) => invoke<null>('imap_test_connection', { config }),
  imapListFolders: (config: ImapConfig) => guardedInvoke<FolderInfo[]>('imap_list_folders', { config }),
  imapFolderStatus: (config: ImapConfig, folder: string) =>
    guardedInvoke<FolderStatus>('imap_folder_status', { config, folder }),
  /** `uidValidity`: the one the cache's UIDs belong to; the server's page is refused when the folder has another. */
  imapFetchMessages: (config: ImapConfig, folder: string, limit: number, offset: number = 0, uidValidity?: number) =>
    guardedInvoke<MessageSummary[]>('imap_fetch_messages', { config, folder, limit, offset, uidValidity }),
  imapFetchUnread: (config: ImapConfig, folder: string, limit: number = 500, uidValidity?: number) =>
    guardedInvoke<MessageSummary[]>('imap_fetch_unread', { config, folder, limit, uidValidity }),
  imapFetchMatching: (
    config: ImapConfig,
    folder: string,
    addresses: string[],
    field: MatchField,
    limit: number,
    offset: number = 0,
    uidValidity?: number,
  ) => guardedInvoke<MatchResult>('imap_fetch_matching', { config, folder, addresses, field, limit, offset, uidValidity }),
  imapUnreadByAddress: (config: ImapConfig, folder: string, addresses: string[]) =>
    guardedInvoke<UnreadByAddress>('imap_unread_by_address', { config, folder, addresses }),
  imapFetchMessageBody: (config: ImapConfig, folder: string, uid: number) =>
    guardedInvoke<MessageBody>('imap_fetch_message_body', { config, folder, uid }),
  imapSaveAttachment: (config: ImapConfig, folder: string, uid: number, index: number, destPath: string) =>
    guardedInvoke<null>('imap_save_attachment', { config, folder, uid, index, destPath }),
  imapCreateFolder: (config: ImapConfig, name: string) => guardedInvoke<null>('imap_create_folder', { config, name }),
  imapRenameFolder: (config: ImapConfig, from: string, to: string) =>
    guardedInvoke<null>('imap_rename_folder', { config, from, to }),
  imapDeleteFolder: (config: ImapConfig, path: string) => guardedInvoke<null>('imap_delete_folder', { config, path }),
  imapSetFlags: (config: ImapConfig, folder: string, uid: number, flags: string[], mode: FlagMode) =>
    guardedInvoke<null>('imap_set_flags', { config, folder, uid, flags, mode }),
  imapSetFlagsBulk: (config: ImapConfig, folder: string, uids: number[], flags: string[], mode: FlagMode) =>
    guardedInvoke<null>('imap_set_flags_bulk', { config, folder, uids, flags, mode }),
  imapMoveUid: (config: ImapConfig, folder: string, destFolder: string, uid: number) =>
    guardedInvoke<null>('imap_move_uid', { config, folder, destFolder, uid }),
  imapSaveRawMessage: (config: ImapConfig, folder: string, uid: number, destPath: string) =>
    guardedInvoke<null>('imap_save_raw_message', { config, folder, uid, destPath }),
  imapImportEml: (config: ImapConfig, folder: string, filePath: string) =>
    guardedInvoke<null>('imap_import_eml', { config, folder, filePath }),
  imapIdleStart: (accountId: number, config: ImapConfig, folder: string) =>
    guardedInvoke<null>('imap_idle_start', { accountId, config, folder }),
  imapIdleStop: (accountId: number, folder: string) => invoke<null>('imap_idle_stop', { accountId, folder }),

  // Outgoing mail
  smtpTestConnection: (config: SmtpConfig) => invoke<null>('smtp_test_connection', { config }),
  smtpSend: (config: SmtpConfig, message: OutgoingMessage, saveToSent: SaveToSent = null) =>
    guardedInvoke<SendResult>('smtp_send', { config, message, saveToSent }),
  /** `idempotencyKey` names every attempt of one queued message, so the API takes it once. */
  resendSend: (apiKey: string, message: OutgoingMessage, saveToSent: SaveToSent = null, idempotencyKey: string | null = null) =>
    guardedInvoke<SendResult>('resend_send', {
      apiKey,
      message,
      saveToSent,
      ...(idempotencyKey ? { idempotencyKey } : {}),
    }),
  resendSendTemplate: (apiKey: string, templateId: string, from: string, to: string[], variables: unknown) =>
    invoke<SendResult>('resend_send_template', { apiKey, templateId, from, to, variables }),
  resendListTemplates: (apiKey: string) => invoke<ResendTemplateSummary[]>('resend_list_templates', { apiKey }),
  unsubscribeOneClick: (url: string) => invoke<null>('unsubscribe_one_click', { url }),

  // Sign-in, discovery and cloud
  discoverMailSettings: (domain: string) => invoke<DiscoveryResult>('discover_mail_settings', { domain }),
  oauthProviders: () => invoke<ProviderDescriptions>('oauth_providers', {}),
  oauthSignIn: (provider: string, loginHint: string | null = null) =>
    invoke<SignInResult>('oauth_sign_in', { provider, loginHint }),
  oauthCancelSignIn: () => invoke<null>('oauth_cancel_sign_in', {}),
  oauthKeep: (handle: string, accountId: number) => invoke<null>('oauth_keep', { handle, accountId }),
  oauthDiscard: (handle: string) => invoke<null>('oauth_discard', { handle }),
  oauthForget: (accountId: number) => invoke<null>('oauth_forget', { accountId }),
  oauthGoogleSendAs: (password: string) => invoke<SendAsIdentity[]>('oauth_google_send_as', { password }),
  cloudRequest: (method: string, path: string, body: unknown = null, auth: boolean = false) =>
    invoke<CloudResponse>('cloud_request', { method, path, body, auth }),
  cloudForgetSession: () => invoke<null>('cloud_forget_session', {}),
  cloudBrowserSignIn: (provider: string) => invoke<CloudSignInAnswer>('cloud_browser_sign_in', { provider }),
  cloudCancelSignIn: () => invoke<null>('cloud_cancel_sign_in', {}),

  // Credential store
  secretsSave: (key: string, value: string) => invoke<null>('secrets_save', { key, value }),
  secretsLoad: (key: string) => invoke<string | null>('secrets_load', { key }),
  secretsDelete: (key: string) => invoke<null>('secrets_delete', { key }),

  // Application
  windowSetUnreadBadge: (count: number) => invoke<null>('window_set_unread_badge', { count }),
  // Both end the process: pending work (a draft save) gets its chance first.
  appQuit: () => runBeforeExit().then(() => invoke<null>('app_quit', {})),
  getDatabaseUrl: () => invoke<string>('get_database_url', {}),
  getLogsDir: () => invoke<string>('get_logs_dir', {}),

  // Backups
  backupSeal: (password: string, plaintext: string) => invoke<string>('backup_seal', { password, plaintext }),
  backupUnseal: (password: string, blob: string) => invoke<string>('backup_unseal', { password, blob }),
  backupWriteFile: (path: string, contents: string) => invoke<null>('backup_write_file', { path, contents }),
  backupReadFile: (path: string) => invoke<string>('backup_read_file', { path }),

  // Updates
  updaterStatus: () => invoke<UpdaterStatus>('updater_status', {}),
  updaterStage: (version: string, exeUrl: string, sigUrl: string, onProgress?: (progress: StageProgress) => void) => {
    const progress = new Channel<StageProgress>();
    if (onProgress) progress.onmessage = onProgress;
    return invoke<string>('updater_stage', { version, exeUrl, sigUrl, progress });
  },
  updaterApply: (stagedPath: string) => runBeforeExit().then(() => invoke<null>('updater_apply', { stagedPath })),

  logFrontend: (level: LogLevel | string, message: string) => invoke<null>('log_frontend', { level, message }),
};

export type IpcClient = typeof ipcClient;
