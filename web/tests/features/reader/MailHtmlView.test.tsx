// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MailHtmlView } from '../../../src/features/reader/MailHtmlView';
import { INITIAL_TRANSIENT_STATE, prefsStore } from '../../../src/stores/prefsStore';

const MAIL =
  '<p>News</p><img src="https://cdn.test/a.png" alt="Logo"><img srcset="https://cdn.test/b.png 2x" alt="Hero">' +
  '<img src="https://track.test/p.gif" width="1" height="1"><script>1</script>';

const frameDoc = () => screen.getByTitle('Email content').getAttribute('srcdoc') ?? '';

describe('MailHtmlView', () => {
  beforeEach(() => prefsStore.setState({ ...INITIAL_TRANSIENT_STATE, remoteImages: 'ask' }));
  afterEach(cleanup);

  it('holds back remote images under "ask" until "Load images", and the allowance stays for the key', () => {
    const { rerender } = render(<MailHtmlView html={MAIL} imagesKey="1:INBOX:7" />);
    expect(screen.getByRole('status').textContent).toContain('3 images blocked to prevent tracking pixels.');
    expect(frameDoc()).not.toContain('cdn.test');
    expect(frameDoc()).toContain('img-src data:;');
    expect(frameDoc()).not.toContain('<script');

    act(() => fireEvent.click(screen.getByRole('button', { name: 'Load images' })));
    expect(screen.queryByRole('status')).toBeNull();
    expect(frameDoc()).toContain('https://track.test/p.gif');
    expect(frameDoc()).toContain('img-src data: https:;');

    rerender(<MailHtmlView html={MAIL} imagesKey="1:INBOX:8" />);
    expect(screen.getByRole('status')).toBeTruthy();
    rerender(<MailHtmlView html={MAIL} imagesKey="1:INBOX:7" />);
    expect(screen.queryByRole('status')).toBeNull();
  });

  it.each([
    ['never', false],
    ['always', true],
  ] as const)('under "%s" shows no bar', (mode, remote) => {
    prefsStore.setState({ remoteImages: mode });
    render(<MailHtmlView html={MAIL} imagesKey="1:INBOX:7" />);
    expect(screen.queryByRole('status')).toBeNull();
    expect(frameDoc().includes('https://track.test/p.gif')).toBe(remote);
  });

  it('is a sandbox without scripts that lets links reach the host as new windows', () => {
    render(<MailHtmlView html={MAIL} imagesKey="k" />);
    expect(screen.getByTitle('Email content').getAttribute('sandbox')).toBe('allow-same-origin allow-popups');
  });
});
