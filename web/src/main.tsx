import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App, startShell } from './App';

const container = document.getElementById('root');
if (!container) throw new Error('the page has no #root element');
const root = createRoot(container);

void startShell().then((outcome) => {
  // Commit the shell before announcing the outcome, so whoever reads the state finds the text.
  flushSync(() => {
    root.render(
      <StrictMode>
        <App outcome={outcome} />
      </StrictMode>,
    );
  });
  document.documentElement.dataset.dbState = outcome.dbState;
});

// Under WebDriver (only with --automation) the tests reach the data layer; normal starts never load it.
if (navigator.webdriver) {
  import('./testing/automation')
    .then((m) => m.installAutomationHooks())
    .catch((e: unknown) => console.error('automation hooks failed to load:', e));
}
