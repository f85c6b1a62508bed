export { CloudAccountSection } from './CloudAccountSection';
export { CloudSignInPanel, codeDigits } from './CloudSignInPanel';
