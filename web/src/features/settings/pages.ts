// Which component each settings page shows: one registration per page, each under its own comment line (they
// keep the lines of different branches apart). A page without a line here shows empty.
import { AccountsPage } from '../setup/AccountsPage';
import { AboutPage } from '../update/AboutPage';
import { AppearancePage } from './AppearancePage';
import { GeneralPage } from './GeneralPage';
import { KeyboardPage } from './KeyboardPage';
import { registerSettingsPage } from './registry';
import { RulesPage } from '../rules/RulesPage';

// Mail accounts.
registerSettingsPage('accounts', AccountsPage);

// Pelory account.
import { CloudAccountSection } from '../cloud';
registerSettingsPage('cloud', CloudAccountSection);

// Signature.
import { SignatureSettings } from '../compose';
registerSettingsPage('signature', SignatureSettings);

// Appearance.
registerSettingsPage('appearance', AppearancePage);

// General.
registerSettingsPage('general', GeneralPage);

// Rules.
registerSettingsPage('rules', RulesPage);

// Keyboard.
registerSettingsPage('keyboard', KeyboardPage);

// About.
registerSettingsPage('about', AboutPage);
