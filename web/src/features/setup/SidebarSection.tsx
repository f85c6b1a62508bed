// "In the sidebar": per-address entries of an account being edited. Each change acts at once, not on save.
import { sidebarChoices } from '../../domain/setup';
import { useAccountsStore } from '../../stores/accountsStore';

export function SidebarSection({ accountId }: { accountId: number }) {
  const account = useAccountsStore((s) => s.accounts.find((a) => a.id === accountId));
  const record = useAccountsStore((s) => s.addressViews);
  const setAccountGrouped = useAccountsStore((s) => s.setAccountGrouped);
  const setAddressShown = useAccountsStore((s) => s.setAddressShown);
  const choices = account ? sidebarChoices(account, record) : null;
  if (!choices) return null;
  return (
    <section className="setup-section">
      <h3 className="setup-section-title">In the sidebar</h3>
      <p className="setup-section-line">Each address can have its own entry, with its own Inbox and Sent. Nothing changes on the server.</p>
      <label className="setup-check">
        <input type="checkbox" checked={choices.split} onChange={(e) => setAccountGrouped(accountId, !e.target.checked)} />
        <span>Show each address as its own account</span>
      </label>
      {choices.split ? (
        <div className="setup-check-list">
          {choices.addresses.map((c) => (
            <label key={c.address} className="setup-check">
              <input type="checkbox" checked={c.shown} onChange={(e) => setAddressShown(accountId, c.address, e.target.checked)} />
              <span>{c.address}</span>
              {c.receivesOnly ? <span className="setup-check-note">receives mail only</span> : null}
            </label>
          ))}
        </div>
      ) : null}
    </section>
  );
}
