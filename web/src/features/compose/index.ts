// The composer's face: the window, its seam, the toolbar pieces the Signature page shares.
import './compose.css';
export { Composer } from './Composer';
export { composeSeamStore } from './seam';
export { SignatureSettings } from './SignatureSettings';
