import { colourForAddress, initials } from '../domain/avatar';

export interface AvatarProps {
  name: string | null | undefined;
  address?: string | null;
  colour?: string | null;
  size?: number;
  className?: string;
}

export function Avatar({ name, address, colour, size = 34, className }: AvatarProps) {
  const background = colour || colourForAddress(address || name || '');
  return (
    <span
      aria-hidden="true"
      className={className ? `avatar ${className}` : 'avatar'}
      style={{
        width: size,
        height: size,
        fontSize: Math.max(11, Math.floor(0.36 * size)),
        background,
      }}
    >
      {initials(name, address)}
    </span>
  );
}
