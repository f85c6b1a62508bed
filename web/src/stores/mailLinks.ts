// Links clicked in a mail go to the desktop's browser or mail and telephone handlers.
import { isOpenableHref } from '../domain/mailHtml';
import { openUrl } from '../host/opener';
import { frontendLog } from '../ipc/frontendLog';

export function openMailLink(href: string): void {
  if (!isOpenableHref(href)) return;
  openUrl(href).catch((e: unknown) => frontendLog.error(`openUrl failed for ${href}:`, e));
}
