import { Fragment } from 'react';
import { SHORTCUT_GROUPS } from '../../domain/shortcuts';
import { PageHeader } from './SettingsParts';

function KeyCap({ children }: { children: string }) {
  return <kbd className="keycap">{children}</kbd>;
}

export function KeyboardPage() {
  return (
    <>
      <PageHeader
        title="Keyboard"
        description="Single-letter shortcuts for the conversation list, no modifier needed. Ignored while typing in any input or the composer."
      />
      <div className="keyboard-groups">
        {SHORTCUT_GROUPS.map((group) => (
          <section key={group.title} className="keyboard-group" aria-label={group.title}>
            <h3 className="keyboard-group-title">{group.title}</h3>
            <dl className="keyboard-rows">
              {group.rows.map((row) => (
                <div key={row.description + row.keys.join()} className="keyboard-row">
                  <dt className="keyboard-description">{row.description}</dt>
                  <dd className="keyboard-keys">
                    {row.keys.map((key, i) => (
                      <Fragment key={key}>
                        {i > 0 ? <span className="keyboard-or">or</span> : null}
                        <KeyCap>{key}</KeyCap>
                      </Fragment>
                    ))}
                  </dd>
                </div>
              ))}
            </dl>
          </section>
        ))}
      </div>
    </>
  );
}
