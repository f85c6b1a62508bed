// The floating toolbar of a multi-selection.
import { Archive, Star, Trash2, X } from 'lucide-react';
import { useMailListStore } from '../../stores/mailListStore';
import { usePrefsStore } from '../../stores/prefsStore';

export function BulkToolbar({ ids }: { ids: readonly number[] }) {
  const take = () => {
    const copy = [...ids];
    usePrefsStore.getState().clearSelection();
    return copy;
  };
  return (
    <div className="bulk-toolbar glass-surface glass-in" role="toolbar" aria-label="Bulk actions">
      <span className="bulk-count">{ids.length} selected</span>
      <button type="button" className="bulk-button bulk-star" onClick={() => void useMailListStore.getState().toggleStarMany([...ids])}>
        <Star size={14} /> Star / unstar
      </button>
      <button type="button" className="bulk-button bulk-archive" onClick={() => void useMailListStore.getState().archiveMany(take())}>
        <Archive size={14} /> Archive
      </button>
      <button type="button" className="bulk-button bulk-trash" onClick={() => void useMailListStore.getState().trashMany(take())}>
        <Trash2 size={14} /> Trash
      </button>
      <button
        type="button"
        className="bulk-button bulk-clear"
        aria-label="Clear selection"
        title="Clear selection"
        onClick={() => usePrefsStore.getState().clearSelection()}
      >
        <X size={14} />
      </button>
    </div>
  );
}
