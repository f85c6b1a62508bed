// The mail list store's neighbours as the running page has them.
import { clearFolderBodies } from './bodyStore';
import type { MailListWiring } from './mailListWiring';
import { notificationLabel, notifyNewMail } from './newMailNotifier';
import { runRules } from './rulesEngine';
import { toast } from './toastStore';

export const liveMailWiring: Partial<MailListWiring> = {
  notice: (kind, text) => {
    toast[kind](text);
  },
  notifyNewMail,
  notificationLabel,
  runRules,
  clearBodies: clearFolderBodies,
};
