// The main window component: mounts the keys and the background work for as long as it is drawn.
import { MainLayout } from './MainLayout';
import * as mount from './mount';
import { useKeyboardShortcuts } from './useKeyboardShortcuts';

export function MainWindow() {
  useKeyboardShortcuts();
  const Loops = mount.BackgroundLoops;
  const Updates = mount.UpdateCheck;
  return (
    <>
      {Loops ? <Loops /> : null}
      {Updates ? <Updates /> : null}
      <MainLayout />
    </>
  );
}
