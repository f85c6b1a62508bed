// Desktop notifications. A click on one raises the window and emits `notification-open` with its extra.
import { invoke } from './bridge';
import type { NotificationExtra } from '../types/ipc';

export type NotificationPermission = 'granted' | 'denied' | 'default';

export interface NotificationOptions {
  title: string;
  body: string;
  extra?: NotificationExtra | Record<string, unknown> | null;
}

export const isPermissionGranted = (): Promise<boolean> =>
  invoke<boolean>('host:notification|is_permission_granted');

export const requestPermission = (): Promise<NotificationPermission> =>
  invoke<NotificationPermission>('host:notification|request_permission');

export function sendNotification({ title, body, extra }: NotificationOptions): Promise<void> {
  const args: Record<string, unknown> = { title, body };
  if (extra != null) args.extra = extra;
  return invoke('host:notification|notify', args).then(() => undefined);
}
