// The settings page "About": the version, the update check on demand with its notes and progress, the start-up
// switch, the data folder and the log folder.
import { useEffect, useState } from 'react';
import { Button } from '../../kit';
import {
  CURRENT_VERSION,
  phaseWord,
  progressLine,
  progressPercent,
  releaseNoteBlocks,
  type UpdateInfo,
} from '../../domain/update';
import { PageHeader } from '../settings/SettingsParts';
import { OnOff } from '../settings/SettingsParts';
import { toast } from '../../stores/toastStore';
import { installable, openExternal, openLogFolder, useUpdateStore, type AboutState } from '../../stores/updateStore';
import './update.css';

function localDate(text: string): string {
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString();
}

function StatusLine({ about }: { about: AboutState }) {
  switch (about.kind) {
    case 'idle':
      return <p className="update-status">Compare your version against the latest release.</p>;
    case 'checking':
      return <p className="update-status">Checking…</p>;
    case 'current':
      return <p className="update-status">You're on the latest version (v{about.current}).</p>;
    case 'available': {
      const date = about.info.publishedAt ? localDate(about.info.publishedAt) : '';
      return (
        <p className="update-status update-status-strong">
          v{about.info.latest} is available{date ? ` (released ${date})` : ''}. You're on v{about.info.current}.
        </p>
      );
    }
    case 'downloading':
      return (
        <p className="update-status">
          {phaseWord(about.progress?.phase)} v{about.latest}…
        </p>
      );
    case 'ready':
      return (
        <p className="update-status update-status-strong">
          v{about.latest} is verified and ready. Pelory will close and reopen; your data folder is untouched.
        </p>
      );
    case 'error':
      return <p className="update-status update-status-error">Couldn't check for updates: {about.message}</p>;
  }
}

function ActionButton({ about }: { about: AboutState }) {
  const { check, download, install, status } = useUpdateStore();
  switch (about.kind) {
    case 'checking':
      return <Button className="update-button" disabled>Checking…</Button>;
    case 'downloading':
      return <Button className="update-button" disabled>Downloading…</Button>;
    case 'available':
      return installable(about.info, status) ? (
        <Button className="update-button" variant="primary" onClick={() => void download()}>
          Download update
        </Button>
      ) : (
        <Button className="update-button" variant="primary" onClick={() => void openExternal(about.info.url)}>
          Open release page
        </Button>
      );
    case 'ready':
      return (
        <Button className="update-button" variant="primary" onClick={() => void install()}>
          Restart &amp; install
        </Button>
      );
    default:
      return (
        <Button className="update-button" onClick={() => void check()}>
          Check for updates
        </Button>
      );
  }
}

function Progress({ about }: { about: Extract<AboutState, { kind: 'downloading' }> }) {
  const p = about.progress;
  const known = p !== null && p.total !== null && p.total > 0;
  const percent = known ? progressPercent(p.received, p.total as number) : 100;
  return (
    <div className="update-progress">
      <div
        className="update-bar"
        role="progressbar"
        aria-label="Update download"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={known ? percent : undefined}
      >
        <div className={known ? 'update-bar-fill' : 'update-bar-fill update-bar-pulse'} style={{ width: `${percent}%` }} />
      </div>
      {p ? <p className="update-progress-line">{progressLine(p)}</p> : null}
    </div>
  );
}

function Notes({ info }: { info: UpdateInfo }) {
  const [open, setOpen] = useState(false);
  const blocks = releaseNoteBlocks(info.notes);
  return (
    <details className="update-notes" open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
      <summary>{open ? "Hide what's new" : `What's new in v${info.latest}`}</summary>
      <div className="update-notes-body">
        {info.prerelease ? <p className="update-note-pre">This is a pre-release.</p> : null}
        {blocks.length === 0 ? (
          <p className="update-note-text">This release came with no notes.</p>
        ) : (
          blocks.map((b, i) =>
            b.kind === 'heading' ? (
              <h4 key={i} className="update-note-heading">{b.text}</h4>
            ) : b.kind === 'bullet' ? (
              <p key={i} className="update-note-bullet"><span aria-hidden="true">•</span> {b.text}</p>
            ) : (
              <p key={i} className="update-note-text">{b.text}</p>
            ),
          )
        )}
      </div>
      <button type="button" className="update-link" onClick={() => void openExternal(info.url)}>
        Read the full release notes
      </button>
    </details>
  );
}

export function AboutPage() {
  const { about, found, status, autoCheck, openAbout, closeAbout, setAutoCheck } = useUpdateStore();
  useEffect(() => {
    void openAbout();
    return closeAbout;
  }, [openAbout, closeAbout]);
  const showNotes = found && (about.kind === 'available' || about.kind === 'downloading' || about.kind === 'ready');
  const blocked = about.kind === 'available' && about.info.portable && status?.blockedReason;

  return (
    <>
      <PageHeader title="About" description="What this is running." />
      <dl className="about-facts">
        <dt>Version</dt>
        <dd>{CURRENT_VERSION}</dd>
      </dl>
      <section className="update-box" aria-label="Updates">
        <h3 className="update-box-title">Updates</h3>
        <div className="update-box-main">
          <StatusLine about={about} />
          <ActionButton about={about} />
        </div>
        {about.kind === 'downloading' ? <Progress about={about} /> : null}
        {blocked ? <p className="update-blocked">{status?.blockedReason}</p> : null}
        {showNotes ? <Notes info={found} /> : null}
        <div className="update-switch">
          <span className="update-switch-label">Check for updates when Pelory starts</span>
          <OnOff
            label="Check for updates when Pelory starts"
            value={autoCheck}
            onChange={(on) =>
              void setAutoCheck(on).then((failure) => failure !== null && toast.error(`Could not save that: ${failure}`))
            }
          />
        </div>
        {!autoCheck ? (
          <p className="update-off-note">Pelory will never check for updates on its own. Use the button above when you want to look.</p>
        ) : null}
      </section>
      <p className="about-data">
        Your data lives in <code>pelory-files/</code> next to this executable. Move the folder, move your accounts,
        drafts and search index along with it.
      </p>
      <div className="about-logs">
        <Button onClick={() => void openLogFolder()}>Open log folder</Button>
        <span className="settings-muted">Includes send failures, IMAP errors and frontend exceptions.</span>
      </div>
    </>
  );
}
