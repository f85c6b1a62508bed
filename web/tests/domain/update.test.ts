import { describe, expect, it } from 'vitest';
import {
  autoCheckEnabled,
  formatBytes,
  isNewer,
  pickAssets,
  progressLine,
  releaseNoteBlocks,
  stagingToastText,
  updateFromFeed,
} from '../../src/domain/update';

describe('isNewer', () => {
  it.each([
    ['0.10.0', '0.9.9', true],
    ['0.9.9', '0.10.0', false],
    ['1.0', '1.0.0', false],
    ['1.0.0', '1.0', false],
    ['1.0.1', '1.0', true],
    ['0.6.0-beta', '0.6.0', false],
    ['0.6.0-beta', '0.5.9', true],
    ['0.5.3', '0.5.3', false],
    ['x.y', '0.0.1', false],
  ])('%s over %s: %s', (a, b, expected) => {
    expect(isNewer(a, b)).toBe(expected);
  });
});

const ASSETS = [
  { name: 'Pelory.exe', browser_download_url: 'https://h/Pelory.exe' },
  { name: 'Pelory.exe.sig', browser_download_url: 'https://h/Pelory.exe.sig' },
  { name: 'Pelory', browser_download_url: 'https://h/Pelory' },
  { name: 'Pelory.sig', browser_download_url: 'https://h/Pelory.sig' },
];

describe('pickAssets', () => {
  it.each([
    ['linux', ASSETS, { exeUrl: 'https://h/Pelory', sigUrl: 'https://h/Pelory.sig' }],
    ['unknown', ASSETS, { exeUrl: 'https://h/Pelory', sigUrl: 'https://h/Pelory.sig' }],
    ['windows', ASSETS, { exeUrl: 'https://h/Pelory.exe', sigUrl: 'https://h/Pelory.exe.sig' }],
    ['linux', ASSETS.filter((a) => a.name !== 'Pelory.sig'), null],
    ['linux', [{ name: 'pelory' }, { name: 'Pelory.sig', browser_download_url: 'https://h/s' }], null],
    ['linux', [null, 3, { name: 'Pelory', browser_download_url: 7 }, ...ASSETS.slice(3)], null],
    ['linux', 'not a list', null],
  ])('%s, case %#', (platform, assets, expected) => {
    expect(pickAssets(assets, platform)).toEqual(expected);
  });
});

describe('updateFromFeed', () => {
  const release = {
    tag_name: 'v0.6.0',
    html_url: 'https://site/releases/0.6.0',
    published_at: '2026-12-01T10:00:00Z',
    body: '## Notes',
    prerelease: false,
    assets: ASSETS,
  };
  it.each([
    ['an object', { tag_name: 'v9.0.0' }],
    ['an empty list', []],
    ['the current version with a v', [{ ...release, tag_name: 'v0.5.3' }]],
    ['the current version without', [{ ...release, tag_name: '0.5.3' }]],
    ['an older version', [{ ...release, tag_name: '0.5.2' }]],
    ['no tag', [{ ...release, tag_name: undefined }]],
    ['a first element that is no release', ['v9.0.0']],
  ])('%s gives no update', (_name, feed) => {
    expect(updateFromFeed(feed, 'linux', 'https://site')).toBeNull();
  });

  it('answers the newest release, only its first element read', () => {
    expect(updateFromFeed([release, { ...release, tag_name: 'v9.9.9' }], 'linux', 'https://site')).toEqual({
      current: '0.5.3',
      latest: '0.6.0',
      url: 'https://site/releases/0.6.0',
      publishedAt: '2026-12-01T10:00:00Z',
      notes: '## Notes',
      prerelease: false,
      portable: { exeUrl: 'https://h/Pelory', sigUrl: 'https://h/Pelory.sig' },
    });
  });

  it('fills what a release leaves out or gets wrong', () => {
    expect(
      updateFromFeed([{ tag_name: '1.0.0', body: { html: 'x' }, prerelease: 'true' }], 'linux', 'https://site'),
    ).toEqual({
      current: '0.5.3',
      latest: '1.0.0',
      url: 'https://site',
      publishedAt: '',
      notes: '',
      prerelease: false,
      portable: null,
    });
  });
});

describe('releaseNoteBlocks', () => {
  it.each([
    [
      'headings, bullets and a paragraph that keeps its Markdown',
      "## What's new\r\n- **Faster** sync\r\n* [Docs](https://x) and `--flag`\r\n\r\nA paragraph with **stars**\r\nover two lines.\r\n",
      [
        { kind: 'heading', text: "What's new" },
        { kind: 'bullet', text: 'Faster sync' },
        { kind: 'bullet', text: 'Docs and --flag' },
        { kind: 'text', text: 'A paragraph with **stars** over two lines.' },
      ],
    ],
    [
      'images leave nothing',
      '# ![logo](l.png)\n- ![shot](a.png) New look',
      [{ kind: 'bullet', text: 'New look' }],
    ],
    ['a rule splits paragraphs', 'one\n- - -\ntwo\n***\n___', [
      { kind: 'text', text: 'one' },
      { kind: 'text', text: 'two' },
    ]],
    ['comments go, across lines', 'a <!-- x -->b\n<!-- hidden\nstill -->shown', [{ kind: 'text', text: 'a b shown' }]],
    ['fences go, their contents stay', '```js\nconst a = 1;\n  ```\n', [{ kind: 'text', text: 'const a = 1;' }]],
    ['numbered bullets and emphasis', '1) *first* and 2*3*4\n2. ~~old~~ __new__\n+ plus\n#no-heading', [
      { kind: 'bullet', text: 'first and 2*3*4' },
      { kind: 'bullet', text: 'old new' },
      { kind: 'bullet', text: 'plus' },
      { kind: 'text', text: '#no-heading' },
    ]],
    ['HTML is text, never markup', '- <img src=x onerror=alert(1)>', [{ kind: 'bullet', text: '<img src=x onerror=alert(1)>' }]],
  ])('%s', (_name, markdown, expected) => {
    expect(releaseNoteBlocks(markdown)).toEqual(expected);
  });

  it('keeps at most the limit of blocks', () => {
    const many = Array.from({ length: 60 }, (_, i) => `- item ${i}`).join('\n');
    const blocks = releaseNoteBlocks(many);
    expect(blocks).toHaveLength(40);
    expect(blocks[39]).toEqual({ kind: 'bullet', text: 'item 39' });
    expect(releaseNoteBlocks('- a\n- b\nmore\ntext\n- c', 2)).toEqual([
      { kind: 'bullet', text: 'a' },
      { kind: 'bullet', text: 'b' },
    ]);
  });
});

describe('progress words and sizes', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '2 KB'],
    [1048575, '1024 KB'],
    [1048576, '1.0 MB'],
    [5.5 * 1048576, '5.5 MB'],
  ])('%d bytes read %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [{ phase: 'downloading', received: 50, total: 200 }, 'Downloading Pelory 0.6.0… 25%', '50 B of 200 B · 25%'],
    [{ phase: 'downloading', received: 300, total: 200 }, 'Downloading Pelory 0.6.0… 100%', '300 B of 200 B · 100%'],
    [{ phase: 'downloading', received: 2048, total: null }, 'Downloading Pelory 0.6.0…', '2 KB'],
    [{ phase: 'downloading', received: 0, total: 0 }, 'Downloading Pelory 0.6.0…', '0 B'],
    [{ phase: 'verifying', received: 200, total: 200 }, 'Checking the signature on Pelory 0.6.0…', '200 B of 200 B · 100%'],
    [{ phase: 'staging', received: 200, total: 200 }, 'Writing Pelory 0.6.0…', '200 B of 200 B · 100%'],
  ] as const)('%o', (progress, toast, line) => {
    expect(stagingToastText('0.6.0', progress)).toBe(toast);
    expect(progressLine(progress)).toBe(line);
  });

  it.each([
    ['0', false],
    ['1', true],
    [null, true],
    ['off', true],
  ])('autoCheck %s: %s', (value, on) => {
    expect(autoCheckEnabled(value)).toBe(on);
  });
});
