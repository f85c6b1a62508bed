// Hooks of the set-up forms: the sign-in bound to the form's life, the debounced discovery and
// the provider descriptions.
import { useEffect, useRef, useState } from 'react';
import { addressDomain, resolvePreset, type DomainRecognition, type ServerPreset } from '../../domain/setup';
import {
  cancelSignIn,
  discardSignIn,
  discoverDomain,
  knownProviderDescriptions,
  providerDescriptions,
  signInForAddress,
} from '../../stores/accountSetupActions';
import type { OAuthProviderKey, ProviderDescriptions, SignInResult } from '../../types/ipc';

export const DISCOVERY_DEBOUNCE_MS = 500;

/** Leaving the form cancels a waiting sign-in and drops one that finishes later. */
export function useOAuthSignIn(): (provider: OAuthProviderKey, hint: string) => Promise<SignInResult | null> {
  const alive = useRef(true);
  const waiting = useRef(false);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (waiting.current) void cancelSignIn();
    };
  }, []);
  return async (provider, hint) => {
    waiting.current = true;
    try {
      const result = await signInForAddress(provider, hint);
      if (result && !alive.current) {
        discardSignIn(result.handle);
        return null;
      }
      return result;
    } finally {
      waiting.current = false;
    }
  };
}

/** The OAuth provider descriptions; null until `oauth_providers` has answered. */
export function useProviderDescriptions(): Partial<ProviderDescriptions> | null {
  const [value, setValue] = useState(knownProviderDescriptions);
  useEffect(() => {
    if (value) return;
    let live = true;
    void providerDescriptions().then((d) => live && setValue(d));
    return () => {
      live = false;
    };
  }, [value]);
  return value;
}

/** The recognition and preset in force for the typed address; discovery only when `active`. */
export function useRecognition(email: string, active: boolean): { recognition: DomainRecognition | null; preset: ServerPreset | null } {
  const domain = addressDomain(email);
  const [stored, setStored] = useState<DomainRecognition | null>(null);
  useEffect(() => {
    if (!active || domain === null) return;
    let live = true;
    const timer = setTimeout(() => {
      void discoverDomain(domain).then((r) => live && setStored(r));
    }, DISCOVERY_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [domain, active]);
  const recognition = active && stored && stored.domain === domain ? stored : null;
  return { recognition, preset: resolvePreset(email, recognition) };
}
