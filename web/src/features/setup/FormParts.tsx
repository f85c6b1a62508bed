// Pieces the set-up forms share: the error box, the submit with its Back or Cancel, and a busy submit.
import { useRef, useState, type FormEvent } from 'react';
import { Button } from '../../kit';
import { cancelSignIn, errorText } from '../../stores/accountSetupActions';

export function FormError({ error }: { error: string | null }) {
  return error ? (
    <div className="setup-error" role="alert">
      {error}
    </div>
  ) : null;
}

/** The submit reads the busy label while busy; Cancel replaces Back while the browser sign-in waits. */
export function SubmitWithBack({ label, busyLabel, waiting, onBack }: { label: string; busyLabel: string | null; waiting: boolean; onBack(): void }) {
  return (
    <>
      <Button type="submit" variant="primary" disabled={busyLabel !== null}>
        {busyLabel ?? label}
      </Button>
      {waiting ? (
        <Button onClick={() => void cancelSignIn()}>Cancel</Button>
      ) : (
        <Button disabled={busyLabel !== null} onClick={onBack}>
          Back
        </Button>
      )}
    </>
  );
}

/**
 * A submit that is ignored while one runs; a failure's text lands in `error`. `run` gets the setter of the busy
 * stage; the stage clears when it ends.
 */
export function useBusySubmit<Stage extends string>(run: (setStage: (s: Stage) => void) => Promise<void>) {
  const [stage, setStage] = useState<Stage | null>(null);
  const [error, setError] = useState<string | null>(null);
  const running = useRef(false);
  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (running.current) return;
    running.current = true;
    setError(null);
    try {
      await run(setStage);
    } catch (e) {
      setError(errorText(e));
    } finally {
      running.current = false;
      setStage(null);
    }
  };
  return { stage, error, setError, submit };
}
