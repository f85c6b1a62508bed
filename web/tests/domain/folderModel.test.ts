import { describe, expect, it } from 'vitest';
import {
  buildFolderTree,
  classifyFolders,
  folderLabel,
  folderLeafName,
  folderPathSegments,
  isFolderHidden,
  parseHiddenFolders,
  sortFolders,
  usesGmailLabels,
  withFolderHidden,
  type Folder,
  type FolderTreeNode,
} from '../../src/domain/folderModel';
import type { FolderInfo } from '../../src/types';

const info = (path: string, flags: string[] = [], delimiter: string | null = '/'): FolderInfo => ({
  name: path,
  path,
  delimiter,
  flags,
});

/** path → "use:name" or "-:name" for an ordinary folder */
function roles(listing: FolderInfo[]): Record<string, string> {
  return Object.fromEntries(classifyFolders(listing).map((f) => [f.path, `${f.specialUse ?? '-'}:${f.name}`]));
}

const GMAIL = [
  info('INBOX'),
  info('[Gmail]', ['\\NoSelect']),
  info('[Gmail]/All Mail', ['\\HasNoChildren', '\\All']),
  info('[Gmail]/Sent Mail', ['\\Sent', '\\HasNoChildren']),
  info('[Gmail]/Starred', ['\\Flagged']),
  info('[Gmail]/Important', ['\\Important']),
  info('[Gmail]/Spam', ['\\Junk']),
  info('[Gmail]/Trash', ['\\Trash']),
  info('[Gmail]/Drafts', ['\\Drafts']),
  info('Receipts'),
];

describe('classifyFolders', () => {
  it('gives a Gmail listing its roles, the \\All folder named All Mail', () => {
    expect(roles(GMAIL)).toEqual({
      INBOX: 'inbox:Inbox',
      '[Gmail]': '-:[Gmail]',
      '[Gmail]/All Mail': 'archive:All Mail',
      '[Gmail]/Sent Mail': 'sent:Sent',
      '[Gmail]/Starred': 'starred:Starred',
      '[Gmail]/Important': 'important:Important',
      '[Gmail]/Spam': 'spam:Spam',
      '[Gmail]/Trash': 'trash:Trash',
      '[Gmail]/Drafts': 'drafts:Drafts',
      Receipts: '-:Receipts',
    });
    expect(usesGmailLabels(GMAIL)).toBe(true);
  });

  it('lets an \\Archive folder win over \\All, which becomes ordinary under its leaf name', () => {
    const listing = [...GMAIL, info('Archive', ['\\Archive'])];
    const r = roles(listing);
    expect(r.Archive).toBe('archive:Archive');
    expect(r['[Gmail]/All Mail']).toBe('-:All Mail');
  });

  it('gives sent to the attribute, not to a name that also fits', () => {
    expect(roles([info('INBOX'), info('Sent Items'), info('Sent', ['\\Sent'])])).toEqual({
      INBOX: 'inbox:Inbox',
      'Sent Items': '-:Sent Items',
      Sent: 'sent:Sent',
    });
  });

  it('fills open roles from whole paths first, then leaf names', () => {
    expect(
      roles([
        info('inbox'),
        info('INBOX.Drafts', [], '.'),
        info('Deleted  Items'),
        info('JunkE-mail'),
        info('Lixo Eletronico'),
        info('Lixo Electronico'),
        info('Archives'),
        info('Old/Archive'),
        info('Archived'),
        info('Trash'),
      ]),
    ).toEqual({
      inbox: 'inbox:Inbox',
      'INBOX.Drafts': 'drafts:Drafts', // by leaf
      'Deleted  Items': 'trash:Trash', // any run of blanks between words
      'JunkE-mail': 'spam:Spam', // or none
      'Lixo Eletronico': '-:Lixo Eletronico',
      'Lixo Electronico': '-:Lixo Electronico', // spam already taken
      Archives: '-:Archives',
      'Old/Archive': '-:Archive', // the whole path "Archived" is tried before leaf names
      Archived: 'archive:Archive',
      Trash: '-:Trash', // trash was taken by "Deleted Items"
    });
  });

  it('uses a folder\'s first role-naming attribute only, and gives no role twice', () => {
    expect(
      roles([
        info('INBOX', ['\\Inbox']),
        info('Other', ['\\Inbox', '\\Sent']),
        info('Box', ['\\Marked', '\\Drafts', '\\Trash']),
        info('Flagged', ['\\flagged']),
      ]),
    ).toEqual({ INBOX: 'inbox:Inbox', Other: '-:Other', Box: 'drafts:Drafts', Flagged: 'starred:Starred' });
  });

  it('answers the listing order and names ordinary folders by their leaf', () => {
    const out = classifyFolders([info('Work/2024'), info('a.b', [], null)]);
    expect(out.map((f) => f.name)).toEqual(['2024', 'a.b']);
    expect(out[0].specialUse).toBeUndefined();
  });
});

describe('names and segments', () => {
  const f = (path: string, delimiter: string | null, specialUse?: Folder['specialUse'], name = path): Folder => ({
    id: 1,
    accountId: 1,
    name,
    path,
    delimiter,
    specialUse,
    unreadCount: 0,
  });

  it.each([
    ['INBOX/Receipts', '/', ['Receipts'], 'Receipts', 'Receipts'],
    ['Work/2024/Q1', '/', ['Work', '2024', 'Q1'], 'Work / 2024 / Q1', 'Q1'],
    ['a.b', null, ['a.b'], 'a.b', 'a.b'],
    ['INBOX', '/', ['INBOX'], 'INBOX', 'INBOX'],
    ['Trailing/', '/', ['Trailing'], 'Trailing', 'Trailing/'],
    ['//', '/', ['//'], '//', '//'],
  ])('%s (delimiter %s)', (path, delimiter, segments, label, leaf) => {
    expect(folderPathSegments(f(path, delimiter))).toEqual(segments);
    expect(folderLabel(f(path, delimiter))).toBe(label);
    expect(folderLeafName(f(path, delimiter))).toBe(leaf);
  });

  it('labels a special folder by its name', () => {
    expect(folderLabel(f('[Gmail]/Sent Mail', '/', 'sent', 'Sent'))).toBe('Sent');
  });

  it('sorts special folders by role, then by name', () => {
    const folders = [f('b', '/', undefined, 'beta'), f('T', '/', 'trash', 'Trash'), f('a', '/', undefined, 'Alpha'), f('S', '/', 'starred', 'Starred'), f('I', '/', 'inbox', 'Inbox')];
    expect(sortFolders(folders, 'en').map((x) => x.name)).toEqual(['Inbox', 'Starred', 'Trash', 'Alpha', 'beta']);
  });
});

describe('buildFolderTree', () => {
  const folder = (id: number, path: string): Folder => ({ id, accountId: 4, name: path, path, delimiter: '/', unreadCount: 0 });
  const shape = (nodes: FolderTreeNode[]): unknown =>
    nodes.map((n) => (n.children.length ? { [`${n.label}${n.folder ? `#${n.folder.id}` : ''}`]: shape(n.children) } : `${n.label}#${n.folder?.id}`));

  it('groups by path, makes nodes for unlisted parents and sorts naturally ignoring case and accents', () => {
    const tree = buildFolderTree(
      [
        folder(1, 'Work/2024/Q1'),
        folder(2, 'INBOX/Receipts'),
        folder(3, 'Project 10'),
        folder(4, 'project 2'),
        folder(5, 'Work'),
        folder(6, 'Éte'),
        folder(7, 'Ete2'),
        folder(8, 'apple'),
      ],
      'en',
    );
    expect(shape(tree)).toEqual([
      'apple#8',
      'Éte#6',
      'Ete2#7',
      'project 2#4',
      'Project 10#3',
      'Receipts#2',
      { 'Work#5': [{ 2024: ['Q1#1'] }] },
    ]);
    const work = tree.find((n) => n.label === 'Work')!;
    expect(work.key).toBe('4:Work');
    expect(work.children[0].key).toBe('4:Work\u00002024');
    expect(work.children[0].folder).toBeUndefined();
  });
});

describe('hidden folders', () => {
  const plain = { accountId: 2, path: 'Lists/Rust' };
  const important = { accountId: 2, path: '[Gmail]/Important', specialUse: 'important' as const };

  it.each([
    ['not json', {}],
    ['', {}],
    ['[1,2]', {}],
    ['{"2":{"hide":["a",3],"show":"b"},"x":{"hide":["c"]},"3":[]}', { 2: { hide: ['a'], show: [] } }],
  ])('parses %j', (text, expected) => {
    expect(parseHiddenFolders(text)).toEqual(expected);
  });

  it('shows over hides, otherwise the default; important is hidden by default', () => {
    const map = { 2: { hide: ['Lists/Rust'], show: ['Lists/Rust', '[Gmail]/Important'] } };
    expect(isFolderHidden(plain, map)).toBe(false);
    expect(isFolderHidden(plain, { 2: { hide: ['Lists/Rust'], show: [] } })).toBe(true);
    expect(isFolderHidden(important, {})).toBe(true);
    expect(isFolderHidden(important, map)).toBe(false);
    expect(isFolderHidden(plain, {}, true)).toBe(true);
  });

  it('keeps only differences from the default', () => {
    const shown = withFolderHidden({}, important, false);
    expect(shown).toEqual({ 2: { hide: [], show: ['[Gmail]/Important'] } });
    expect(withFolderHidden(shown, important, true)).toEqual({ 2: { hide: [], show: [] } });
    const hidden = withFolderHidden({ 5: { hide: ['x'], show: [] } }, plain, true);
    expect(hidden).toEqual({ 5: { hide: ['x'], show: [] }, 2: { hide: ['Lists/Rust'], show: [] } });
    expect(withFolderHidden(hidden, plain, true, true)).toEqual({ 5: { hide: ['x'], show: [] }, 2: { hide: [], show: [] } });
  });

  it.each([
    ['[Gmail]/Sent Mail', true],
    ['[Google Mail]/Spam', true],
    ['[GMAIL]/x', true],
    ['[Gmail]', false],
    ['Gmail/Sent', false],
  ])('usesGmailLabels for %s: %s', (path, labels) => {
    expect(usesGmailLabels([{ path: 'INBOX' }, { path }])).toBe(labels);
  });
});
