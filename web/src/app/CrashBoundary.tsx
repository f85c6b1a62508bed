// After a render error the interface gives way to a card; the rest of the page keeps running.
import { AlertTriangle } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { reloadWindow } from './reload';
import { TitleBar } from './TitleBar';

interface State {
  error: unknown;
  /** Bumped by "Try again" so the interface is drawn anew, not reused. */
  attempt: number;
}

export function crashMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (error && typeof error === 'object' && 'message' in error && typeof error.message === 'string' && error.message) {
    return error.message;
  }
  return String(error);
}

export class CrashBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error ?? new Error('unknown error') };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('Pelory crashed:', error, info.componentStack);
  }

  private retry = () => {
    this.setState((s) => ({ error: null, attempt: s.attempt + 1 }));
  };

  render() {
    if (this.state.error !== null) return <CrashCard error={this.state.error} onRetry={this.retry} />;
    return <Fresh key={this.state.attempt}>{this.props.children}</Fresh>;
  }
}

function Fresh({ children }: { children: ReactNode }) {
  return <>{children}</>;
}

// The title bar stays, so the window can still be moved, minimised and closed.
export function CrashCard({ error, onRetry }: { error: unknown; onRetry: () => void }) {
  return (
    <div className="main-window">
      <TitleBar />
      <div className="crash-screen">
      <div className="crash-card raised-card fade-in" role="alert">
        <span className="crash-icon" aria-hidden="true">
          <AlertTriangle size={22} />
        </span>
        <h1 className="crash-title">Something went wrong</h1>
        <p className="crash-error">{crashMessage(error)}</p>
        <p className="crash-note">
          The rest of the app is still running in the background. Reloading will rebuild the UI; your mailbox data on
          the server is untouched.
        </p>
        <div className="crash-buttons">
          <button type="button" className="btn btn-md btn-ghost glass glass-btn" onClick={onRetry}>
            Try again
          </button>
          <button type="button" className="btn btn-md crash-reload" onClick={() => void reloadWindow()}>
            Reload window
          </button>
          </div>
        </div>
      </div>
    </div>
  );
}
