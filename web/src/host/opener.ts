// Hands links and files to the desktop. The host admits only mailto:, tel:, http:// and https://.
import { invoke } from './bridge';

export const openUrl = (url: string): Promise<void> =>
  invoke('host:opener|open_url', { url }).then(() => undefined);

/** Shows the file or folder in the system's file manager. */
export const revealItemInDir = (path: string): Promise<void> =>
  invoke('host:opener|reveal_item_in_dir', { path }).then(() => undefined);
