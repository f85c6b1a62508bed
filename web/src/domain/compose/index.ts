// The composer's pure rules.
export * from './textRules';
export * from './sendRules';
export * from './payload';
export * from './schedule';
export * from './editorRules';
