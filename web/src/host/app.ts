import { invoke } from './bridge';

export interface AppInfo {
  name: string;
  version: string;
  /** The maker's web site (scheme, host and port), which serves the releases feed. */
  siteOrigin: string;
}

/** The product name, version and site origin this build was configured with. */
export const info = (): Promise<AppInfo> => invoke<AppInfo>('host:app|info');
