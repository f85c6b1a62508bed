// @vitest-environment happy-dom
import './dom';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ConfirmDialog } from '../../src/kit/ConfirmDialog';

afterEach(cleanup);

function renderDialog(over: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  render(
    <ConfirmDialog open title="Delete folder?" message="Its mail goes too." onConfirm={onConfirm} onCancel={onCancel} {...over} />,
  );
  return { onConfirm, onCancel };
}

describe('ConfirmDialog', () => {
  it('is an alert dialog named by its title and described by its message, with default labels', () => {
    renderDialog();
    const dialog = screen.getByRole('alertdialog', { name: 'Delete folder?' });
    expect(dialog.getAttribute('aria-describedby')).toBeTruthy();
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)?.textContent).toBe('Its mail goes too.');
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Confirm' }).className).toContain('btn-primary');
  });

  it.each([
    ['Enter while the cancel button has the focus confirms', 'Enter', 'confirm'],
    ['Escape cancels', 'Escape', 'cancel'],
  ])('%s', (_what, key, outcome) => {
    const { onConfirm, onCancel } = renderDialog();
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    cancel.focus();
    fireEvent.keyDown(cancel, { key });
    expect(onConfirm).toHaveBeenCalledTimes(outcome === 'confirm' ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(outcome === 'cancel' ? 1 : 0);
  });

  it.each([
    ['the cancel button it opens on', () => screen.getByRole('button', { name: 'No' }), 'cancel'],
    ['the confirm button', () => screen.getByRole('button', { name: 'Yes' }), 'confirm'],
    ['the panel itself', () => screen.getByRole('alertdialog'), 'nothing'],
  ])('a dangerous question: Enter acts on the focused button only (%s)', async (_where, target, outcome) => {
    const { onConfirm, onCancel } = renderDialog({ danger: true, confirmLabel: 'Yes', cancelLabel: 'No' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'No' }));
    target().focus();
    await userEvent.keyboard('{Enter}');
    expect(onConfirm).toHaveBeenCalledTimes(outcome === 'confirm' ? 1 : 0);
    expect(onCancel).toHaveBeenCalledTimes(outcome === 'cancel' ? 1 : 0);
  });

  it('a press on the backdrop cancels; one inside the panel does not', () => {
    const { onCancel } = renderDialog();
    fireEvent.mouseDown(screen.getByRole('alertdialog'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.querySelector('.dialog-layer')!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it('danger shows the alert sign and a danger button with the given labels', () => {
    renderDialog({ danger: true, confirmLabel: 'Delete', cancelLabel: 'Keep' });
    expect(document.querySelector('.dialog-danger-icon')).not.toBeNull();
    expect(screen.getByRole('button', { name: 'Delete' }).className).toContain('btn-danger');
    expect(screen.getByRole('button', { name: 'Keep' }).className).toContain('btn-ghost');
  });

  it('closed, it draws nothing and listens to no key', () => {
    const { onConfirm } = renderDialog({ open: false });
    expect(screen.queryByRole('alertdialog')).toBeNull();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onConfirm).not.toHaveBeenCalled();
  });
});
