// The interface kit: the shared pieces every view draws with.
export { Avatar, type AvatarProps } from './Avatar';
export { Button, type ButtonProps, type ButtonSize, type ButtonVariant } from './Button';
export { classNames } from './classNames';
export { ColourMenu, type ColourEntry, type ColourMenuProps, type ColourMenuState } from './ColourMenu';
export { MENU_KEY_ECHO_MS, useContextMenu, type OpenContextMenu } from './contextMenu';
export { ConfirmDialog, type ConfirmDialogProps } from './ConfirmDialog';
export { Dialog, type DialogProps } from './Dialog';
export { FormField, Select, TextInput, type FormFieldProps } from './fields';
export { FolderMenu, type FolderMenuProps, type FolderMenuState, type MenuFolder } from './FolderMenu';
export { MenuDivider, MenuItem, MenuSurface, MENU_EDGE_GAP, type MenuItemProps, type MenuSurfaceProps } from './Menu';
export { MovePalette, moveCandidates } from './MovePalette';
export { isWidgetOpen, keyBelongsToWidget, useOpenWidget, type WidgetKeyHandler } from './openWidgets';
export { ToastStack } from './ToastStack';
