// The start-up check: once, 15 s after the main window mounts, unless switched off; a newer release is offered in
// a toast. Renders nothing.
import { useEffect } from 'react';
import { startupUpdateCheck } from '../../stores/updateStore';

export const STARTUP_CHECK_DELAY_MS = 15000;

export function UpdateCheck() {
  useEffect(() => {
    const timer = setTimeout(() => void startupUpdateCheck(), STARTUP_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  return null;
}
