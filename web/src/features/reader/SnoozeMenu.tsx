// "Snooze": the quick choices and a custom time asked through the browser's prompt.
import { AlarmClock, CalendarClock } from 'lucide-react';
import { useRef, useState } from 'react';
import { snoozePresets } from '../../domain/threading';
import { SNOOZE_PROMPT_TEXT, readSnoozeAnswer, snoozeDefaultAnswer } from '../../domain/reader/snoozePrompt';
import { Button, MenuDivider, MenuItem, MenuSurface } from '../../kit';
import { mailListStore } from '../../stores/mailListStore';
import { prefsStore } from '../../stores/prefsStore';
import { toast } from '../../stores/toastStore';

function snooze(threadId: number, seconds: number) {
  prefsStore.getState().selectThread(null);
  void mailListStore.getState().snoozeThread(threadId, seconds);
}

export function askSnoozeTime(threadId: number): void {
  const now = new Date();
  const read = readSnoozeAnswer(window.prompt(SNOOZE_PROMPT_TEXT, snoozeDefaultAnswer(now)), now);
  if (read.kind === 'error') toast.error(read.text);
  else if (read.kind === 'ok') snooze(threadId, read.seconds);
}

export function SnoozeMenu({ threadId }: { threadId: number }) {
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const toggle = () => {
    if (at) return setAt(null);
    const r = button.current?.getBoundingClientRect();
    setAt({ x: r ? r.left : 0, y: r ? r.bottom + 6 : 0 });
  };
  return (
    <>
      <Button
        ref={button}
        variant="ghost"
        size="sm"
        aria-label="Snooze"
        title="Snooze"
        aria-haspopup="menu"
        aria-expanded={at !== null}
        onClick={toggle}
      >
        <AlarmClock size={16} aria-hidden="true" />
      </Button>
      {at && (
        <MenuSurface x={at.x} y={at.y} onClose={() => setAt(null)} label="Snooze">
          {snoozePresets.map((p) => (
            <MenuItem
              key={p.label}
              label={p.label}
              onClick={() => {
                setAt(null);
                snooze(threadId, p.computeUnix());
              }}
            />
          ))}
          <MenuDivider />
          <MenuItem
            icon={<CalendarClock size={15} />}
            label="Pick a date and time…"
            onClick={() => {
              setAt(null);
              askSnoozeTime(threadId);
            }}
          />
        </MenuSurface>
      )}
    </>
  );
}
