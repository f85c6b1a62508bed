// Who sent a message and when, as a card's head shows it.
import { angleAddress, senderLabel, shortDate } from '../../domain/reader/readerText';
import { Avatar } from '../../kit';

export function MessageHeader({ sender, dateMs, size }: { sender: string; dateMs: number | null; size: number }) {
  const label = senderLabel(sender);
  const address = angleAddress(sender);
  return (
    <div className="message-header">
      <Avatar name={label} address={address.slice(1, -1) || sender} size={size} />
      <div className="message-header__who">
        <span className="message-header__name">{label}</span>
        {address && <span className="message-header__address">{address}</span>}
      </div>
      {dateMs ? <time className="message-header__date">{shortDate(dateMs)}</time> : null}
    </div>
  );
}
