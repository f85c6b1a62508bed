// The settings overlay: the navigation column and the chosen page. Built when it opens, so it always opens on
// the first page.
import { useState } from 'react';
import { X } from 'lucide-react';
import { classNames } from '../../kit';
import { BackupDialogs } from '../backup';
import { usePrefsStore } from '../../stores/prefsStore';
import { FIRST_SETTINGS_PAGE, SETTINGS_PAGES, settingsPage, type SettingsPageId } from './registry';
import './pages';
import './settings.css';

export function SettingsOverlay() {
  const [current, setCurrent] = useState<SettingsPageId>(FIRST_SETTINGS_PAGE);
  const closeSettings = usePrefsStore((s) => s.closeSettings);
  const Page = settingsPage(current);

  return (
    <div className="settings-overlay">
      <header className="settings-header">
        <h1 className="settings-title">Settings</h1>
        <button type="button" className="icon-button settings-close no-drag" aria-label="Close settings" title="Close settings" onClick={closeSettings}>
          <X size={16} aria-hidden="true" />
        </button>
      </header>
      <div className="settings-body">
        <nav className="settings-nav" aria-label="Settings pages">
          {SETTINGS_PAGES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={classNames('settings-nav-item', id === current && 'settings-nav-item-current')}
              aria-current={id === current ? 'page' : undefined}
              data-page={id}
              onClick={() => setCurrent(id)}
            >
              <Icon size={15} aria-hidden="true" />
              <span>{label}</span>
            </button>
          ))}
        </nav>
        <div className="settings-scroll">
          <div className="settings-page" data-page={current}>
            {Page ? <Page key={current} /> : null}
          </div>
        </div>
      </div>
      <BackupDialogs />
    </div>
  );
}
