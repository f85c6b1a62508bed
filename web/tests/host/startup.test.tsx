import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';
import { App, DB_READY_TEXT, startShell } from '../../src/App';
import { installFakeHost, removeHost } from './fakeHost';

const URL_TEXT = 'sqlite:/opt/pelory/pelory-files/pelory.db';

function hostAnswering(loadAnswer: () => unknown) {
  return installFakeHost((cmd) => {
    if (cmd === 'get_database_url') return URL_TEXT;
    if (cmd === 'host:sql|load') return loadAnswer();
    return null;
  });
}

describe('start-up', () => {
  it('opens the database at the host URL, then shows and focuses the window', async () => {
    const fake = hostAnswering(() => URL_TEXT);
    const outcome = await startShell();

    expect(outcome).toEqual({ dbState: 'ready', status: DB_READY_TEXT });
    expect(fake.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_database_url', {}],
      ['host:sql|load', { db: URL_TEXT }],
      ['host:window|show', {}],
      ['host:window|set_focus', {}],
    ]);
    expect(fake.listenerCount('window:close-requested')).toBe(1);
  });

  it('a refused database is logged and the window is still shown', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const fake = hostAnswering(() => Promise.reject('applied migration 0004 differs from this program'));
    const outcome = await startShell();

    expect(outcome).toEqual({
      dbState: 'failed',
      status: 'Database failed: applied migration 0004 differs from this program',
    });
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds).toContain('host:window|show');
    const logged = fake.calls.find((c) => c.cmd === 'log_frontend');
    expect(logged?.args).toEqual({
      level: 'error',
      message: 'database open failed: applied migration 0004 differs from this program',
    });
  });

  it('a close request hides the window', async () => {
    const fake = hostAnswering(() => URL_TEXT);
    await startShell();
    fake.calls.length = 0;
    fake.emit('window:close-requested', {});
    await Promise.resolve();
    expect(fake.calls.map((c) => c.cmd)).toEqual(['host:window|hide']);
  });

  it('outside the host it ends in the failed state without throwing', async () => {
    removeHost();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const outcome = await startShell();
    expect(outcome.dbState).toBe('failed');
    expect(outcome.status).toMatch(/^Database failed: .*__PELORY_HOST__/);
  });

  it('the shell shows the product name and the status line', () => {
    const html = renderToStaticMarkup(<App outcome={{ dbState: 'ready', status: DB_READY_TEXT }} />);
    expect(html).toContain('>Pelory</h1>');
    expect(html).toMatch(/<p id="db-status"[^>]*>Database ready<\/p>/);
  });
});
