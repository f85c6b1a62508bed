export { AboutPage } from './AboutPage';
export { UpdateCheck, STARTUP_CHECK_DELAY_MS } from './UpdateCheck';
