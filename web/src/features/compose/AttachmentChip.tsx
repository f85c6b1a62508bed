// One attached file: an icon by its kind, its name and extension, and its remove button.
import { File, FileArchive, FileImage, FileSpreadsheet, FileText, X } from 'lucide-react';

const KINDS: [RegExp, typeof File][] = [
  [/^(png|jpg|jpeg|gif|webp|bmp|svg|heic)$/, FileImage],
  [/^(xls|xlsx|xlsm|csv|ods)$/, FileSpreadsheet],
  [/^(zip|rar|7z|gz|tar)$/, FileArchive],
  [/^(pdf|doc|docx|txt|rtf|md|odt|ppt|pptx)$/, FileText],
];

/** The extension in lower case: after the last dot, unless the dot starts the name. */
export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function AttachmentChip({ filename, path, onRemove }: { filename: string; path: string; onRemove: () => void }) {
  const ext = fileExtension(filename);
  const Icon = KINDS.find(([re]) => re.test(ext))?.[1] ?? File;
  return (
    <div className="attachment-chip" title={path}>
      <Icon size={18} className="attachment-chip__icon" aria-hidden="true" />
      <div className="attachment-chip__text">
        <span className="attachment-chip__name">{filename}</span>
        <span className="attachment-chip__ext">{ext || 'file'}</span>
      </div>
      <button type="button" className="attachment-chip__remove" aria-label={`Remove ${filename}`} onClick={onRemove}>
        <X size={14} />
      </button>
    </div>
  );
}
