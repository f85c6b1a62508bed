// The sidebar: the shell mounts `Sidebar` in its first column.
export { Sidebar } from './Sidebar';
export { UnreadBadge } from './UnreadBadge';
