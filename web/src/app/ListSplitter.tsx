// The divider between the message list and the reader: a drag by pointer capture.
import { useRef, useState } from 'react';
import { classNames } from '../kit/classNames';

export interface ListSplitterProps {
  value: number;
  min?: number;
  max?: number;
  onChange: (width: number) => void;
}

export function ListSplitter({ value, min = 320, max = 720, onChange }: ListSplitterProps) {
  const drag = useRef<{ pointerId: number; startX: number; startValue: number } | null>(null);
  const [dragging, setDragging] = useState(false);

  const end = (event: React.PointerEvent) => {
    if (drag.current?.pointerId !== event.pointerId) return;
    drag.current = null;
    setDragging(false);
  };

  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the message list"
      aria-valuenow={value}
      aria-valuemin={min}
      aria-valuemax={max}
      className={classNames('list-splitter', dragging && 'list-splitter-active')}
      onPointerDown={(event) => {
        if (event.button !== 0) return;
        event.currentTarget.setPointerCapture(event.pointerId);
        drag.current = { pointerId: event.pointerId, startX: event.clientX, startValue: value };
        setDragging(true);
        event.preventDefault();
      }}
      onPointerMove={(event) => {
        const d = drag.current;
        if (!d || d.pointerId !== event.pointerId) return;
        onChange(Math.min(max, Math.max(min, d.startValue + event.clientX - d.startX)));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
    />
  );
}
