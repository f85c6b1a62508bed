// Host, port, security, user name and password of one server, with its connection test.
import { CheckCircle2, XCircle } from 'lucide-react';
import { useId, useRef, useState } from 'react';
import { errorText } from '../../domain/errorText';
import { Button, FormField, Select, TextInput } from '../../kit';
import type { Security } from '../../types/ipc';

export interface ServerValues {
  host: string;
  port: number;
  security: Security;
  username: string;
  password: string;
}

export type TestState = { kind: 'idle' } | { kind: 'running' } | { kind: 'ok' | 'error'; text: string };

const SECURITY: readonly [Security, string][] = [
  ['ssl', 'SSL / TLS'],
  ['starttls', 'STARTTLS'],
  ['none', 'None (plain)'],
];

const IDLE: TestState = { kind: 'idle' };

interface HeldTest {
  /** The values the result is about, as one text. */
  tested: string;
  run: number;
  state: TestState;
}

/**
 * A connection test whose result holds only for the values it tested (`tested`, one text of them): any change
 * clears it, and an answer still on its way for the old values no longer lands.
 */
export function useConnectionTest(tested: string): { state: TestState; run(work: () => Promise<unknown>, okText: string): void } {
  const [held, setHeld] = useState<HeldTest>({ tested, run: 0, state: IDLE });
  const runs = useRef(0);
  if (held.tested !== tested) setHeld({ tested, run: 0, state: IDLE });
  const run = (work: () => Promise<unknown>, okText: string) => {
    const mine = ++runs.current;
    const land = (state: TestState) => setHeld((h) => (h.run === mine ? { ...h, state } : h));
    setHeld({ tested, run: mine, state: { kind: 'running' } });
    work().then(
      () => land({ kind: 'ok', text: okText }),
      (e) => land({ kind: 'error', text: errorText(e) }),
    );
  };
  return { state: held.tested === tested ? held.state : IDLE, run };
}

export function TestResult({ state }: { state: TestState }) {
  if (state.kind !== 'ok' && state.kind !== 'error') return null;
  const Icon = state.kind === 'ok' ? CheckCircle2 : XCircle;
  return (
    <span className={`setup-test-result setup-test-${state.kind}`} role="status">
      <Icon size={15} aria-hidden="true" />
      {state.text}
    </span>
  );
}

export interface ServerFieldsProps {
  values: ServerValues;
  onHost(host: string): void;
  onChange(patch: Partial<ServerValues>): void;
  onUsername(username: string): void;
  hostPlaceholder: string;
  usernamePlaceholder: string;
}

export function ServerFields({ values, onHost, onChange, onUsername, hostPlaceholder, usernamePlaceholder }: ServerFieldsProps) {
  const id = useId();
  return (
    <div className="setup-server-grid">
      <FormField label="Host" htmlFor={`${id}-host`} className="setup-span-2">
        <TextInput id={`${id}-host`} value={values.host} placeholder={hostPlaceholder} onChange={(e) => onHost(e.target.value)} />
      </FormField>
      <FormField label="Port" htmlFor={`${id}-port`}>
        <TextInput
          id={`${id}-port`}
          inputMode="numeric"
          value={String(values.port)}
          onChange={(e) => onChange({ port: Number.parseInt(e.target.value, 10) || 0 })}
        />
      </FormField>
      <FormField label="Security" htmlFor={`${id}-security`}>
        <Select id={`${id}-security`} value={values.security} onChange={(e) => onChange({ security: e.target.value as Security })}>
          {SECURITY.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </Select>
      </FormField>
      <FormField label="Username" htmlFor={`${id}-user`} hint="Leave blank to use the email address." className="setup-span-2">
        <TextInput id={`${id}-user`} value={values.username} placeholder={usernamePlaceholder} onChange={(e) => onUsername(e.target.value)} />
      </FormField>
      <FormField label="Password" htmlFor={`${id}-password`} className="setup-span-2">
        <TextInput
          id={`${id}-password`}
          type="password"
          autoComplete="off"
          value={values.password}
          onChange={(e) => onChange({ password: e.target.value })}
        />
      </FormField>
    </div>
  );
}

export function TestButton({ label, state, disabled, onClick }: { label: string; state: TestState; disabled: boolean; onClick(): void }) {
  return (
    <div className="setup-test-line">
      <Button size="sm" disabled={disabled || state.kind === 'running'} onClick={onClick}>
        {state.kind === 'running' ? 'Testing…' : label}
      </Button>
      <TestResult state={state} />
    </div>
  );
}
