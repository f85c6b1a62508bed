import './app/startMarks';
import '@fontsource-variable/inter/opsz.css';
import './styles/index.css';
import { startFrontEnd } from './app/startFrontEnd';

const container = document.getElementById('root');
if (!container) throw new Error('the page has no #root element');
void startFrontEnd(container);

// Under WebDriver (only with --automation) the tests reach the data layer; normal starts never load it.
if (navigator.webdriver) {
  import('./testing/automation')
    .then((m) => m.installAutomationHooks())
    .catch((e: unknown) => console.error('automation hooks failed to load:', e));
}
