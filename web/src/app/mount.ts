// Where each feature joins the shell: one line per piece, each replacing its `null`. A store is
// plugged into its seam here too (see seams.ts). Keep the comment lines between the pieces: they
// keep the lines of different branches apart.
import type { ComponentType } from 'react';
import './plugs';
import { LazyComposer, LazySettingsOverlay } from './lazyPieces';
// Its own file: the folder's index also holds the update page, which loads with the settings.
import { UpdateCheck as StartupUpdateCheck } from '../features/update/UpdateCheck';
import { BackgroundLoops as BackgroundLoopsView } from './backgroundLoops';
import { MessageList as MessageListView } from '../features/list/MessageList';

export type Slot = ComponentType | null;

// The sidebar, first column.
export { Sidebar } from '../features/sidebar';

// The message list, second column.
export const MessageList: Slot = MessageListView;

// The reader column (beside the list when the reading pane is "right").
import { ReaderPane } from '../features/reader/ReaderPane';
export const Reader: Slot = ReaderPane;

// The composer: drawn above the grid; docked, it draws itself into #compose-dock.
export const Composer: Slot = LazyComposer;

// The settings overlay, the grid's only column while `settingsOpen`.
export const SettingsOverlay: Slot = LazySettingsOverlay;

// Background loops and server events (renders nothing).
export const BackgroundLoops: Slot = BackgroundLoopsView;

// The update check (renders nothing until it has something to offer).
export const UpdateCheck: Slot = StartupUpdateCheck;
