// @vitest-environment happy-dom
// The empty Add form as a user types into it, over a real SQLite file and a scripted back end.
import '../../kit/dom';
import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountForm } from '../../../src/features/setup/AccountForm';
import { installFakeHost, type FakeHost } from '../../host/fakeHost';
import { useTestDatabase } from '../../db/harness';

useTestDatabase();
let ipc: FakeHost;
let answers: Record<string, (args: Record<string, unknown>) => unknown>;

// The domain's discovery finds nothing, so the form keeps the "mail." guess.
const NOTHING_FOUND = { mx: [], autoconfig: { imap: null, smtp: null }, srv: { imap: null, smtp: null } };

beforeEach(() => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  answers = { discover_mail_settings: () => NOTHING_FOUND };
  ipc = installFakeHost((cmd, args) => (answers[cmd] ? answers[cmd](args) : null), { keepWindow: true });
  // An effect that sets state on every render keeps act() flushing for ever; React's warning of such a loop
  // fails the test instead.
  const report = console.error;
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
    if (String(args[0]).startsWith('Maximum update depth exceeded')) throw new Error(String(args[0]));
    report(...args);
  });
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function openEmptyForm() {
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  render(<AccountForm editing={null} prefill={null} existing={[]} onSaved={() => {}} onCancel={() => {}} />);
  return user;
}

const section = (title: string) => within(screen.getByRole('heading', { name: title }).closest('section')!);
const imapField = (label: string) => section('Incoming mail (IMAP)').getByLabelText(label) as HTMLInputElement;
const smtpField = (label: string) => section('Outgoing mail').getByLabelText(label) as HTMLInputElement;
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('typing into the empty Add form', () => {
  it('a typed IMAP port and security stay after the address fills the servers and discovery answers', async () => {
    const user = openEmptyForm();
    await user.type(screen.getByLabelText('Email address'), 'ann@nowhere.test');
    expect(imapField('Host').value).toBe('mail.nowhere.test');
    expect(screen.getByLabelText('Display name')).toHaveProperty('value', 'ann');

    await user.clear(imapField('Port'));
    await user.type(imapField('Port'), '1143');
    await user.selectOptions(imapField('Security'), 'STARTTLS');
    await pass(3000);

    expect(ipc.calls.filter((c) => c.cmd === 'discover_mail_settings').map((c) => c.args.domain)).toEqual(['nowhere.test']);
    expect([imapField('Host').value, imapField('Port').value, imapField('Security').value]).toEqual([
      'mail.nowhere.test',
      '1143',
      'starttls',
    ]);
    // A new address fills the servers again: only a typed host keeps them.
    await user.clear(screen.getByLabelText('Email address'));
    await user.type(screen.getByLabelText('Email address'), 'ann@elsewhere.test');
    expect([imapField('Host').value, imapField('Port').value, imapField('Security').value]).toEqual([
      'mail.elsewhere.test',
      '993',
      'ssl',
    ]);
  });

  it.each([
    ['the display name', () => screen.getByLabelText('Display name') as HTMLInputElement, 'Ann'],
    ['the IMAP user name', () => imapField('Username'), 'ann'],
    ['the SMTP host', () => smtpField('Host'), 'smtp.nowhere.test'],
    ['the SMTP user name', () => smtpField('Username'), 'ann'],
  ] as const)('a typed IMAP port and security stay when the user then edits %s', async (_what, field, text) => {
    const user = openEmptyForm();
    await user.type(screen.getByLabelText('Email address'), 'ann@nowhere.test');
    await user.clear(imapField('Port'));
    await user.type(imapField('Port'), '1143');
    await user.selectOptions(imapField('Security'), 'STARTTLS');
    await pass(3000);
    await user.clear(field());
    await user.type(field(), text);
    await pass(100);
    expect([imapField('Port').value, imapField('Security').value, field().value]).toEqual(['1143', 'starttls', text]);
  });

  const imapOk = () => section('Incoming mail (IMAP)').queryByText('Connected and authenticated.');
  const smtpOk = () => section('Outgoing mail').queryByText('SMTP connection ok.');
  it.each([
    ['the IMAP host', imapOk, () => imapField('Host'), 'imap.nowhere.test'],
    ['the IMAP port', imapOk, () => imapField('Port'), '143'],
    ['the IMAP user name', imapOk, () => imapField('Username'), 'ann'],
    ['the IMAP password', imapOk, () => imapField('Password'), 'other'],
    ['the SMTP host', smtpOk, () => smtpField('Host'), 'smtp.nowhere.test'],
    ['the SMTP password', smtpOk, () => smtpField('Password'), 'other'],
  ] as const)('a test result goes when %s changes', async (_what, result, input, text) => {
    const user = openEmptyForm();
    await user.type(screen.getByLabelText('Email address'), 'ann@nowhere.test');
    await user.type(imapField('Password'), 'pw');
    await user.type(smtpField('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Test IMAP connection' }));
    await user.click(screen.getByRole('button', { name: 'Test SMTP connection' }));
    expect(imapOk()).not.toBeNull();
    expect(smtpOk()).not.toBeNull();

    await user.clear(input());
    await user.type(input(), text);
    expect(result()).toBeNull();
  });

  it('the outgoing result goes with a change of mode or security, and a late answer for old values never lands', async () => {
    let answerImap!: () => void;
    answers.imap_test_connection = () => new Promise<null>((resolve) => (answerImap = () => resolve(null)));
    const user = openEmptyForm();
    await user.type(screen.getByLabelText('Email address'), 'ann@nowhere.test');
    await user.type(smtpField('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Test SMTP connection' }));
    await user.selectOptions(smtpField('Security'), 'STARTTLS');
    expect(section('Outgoing mail').queryByText('SMTP connection ok.')).toBeNull();

    await user.click(screen.getByRole('button', { name: 'Test SMTP connection' }));
    await user.click(screen.getByRole('button', { name: 'Resend' }));
    expect(section('Outgoing mail').queryByText('SMTP connection ok.')).toBeNull();

    await user.type(imapField('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Test IMAP connection' }));
    await user.type(imapField('Password'), '2');
    await act(async () => answerImap());
    expect(imapOk()).toBeNull();
    expect(screen.getByRole('button', { name: 'Test IMAP connection' })).toHaveProperty('disabled', false);
  });
});
