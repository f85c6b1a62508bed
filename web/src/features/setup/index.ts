export { AccountsPage } from './AccountsPage';
export { AccountForm, type AccountFormProps, type SetupPrefill } from './AccountForm';
export { AccountActionsMenu } from './AccountActionsMenu';
export { GuidedSetup } from './GuidedSetup';
export { MicrosoftSignIn } from './MicrosoftSignIn';
export { NoAccountsState } from './NoAccountsState';
export { ProviderPicker } from './ProviderPicker';
