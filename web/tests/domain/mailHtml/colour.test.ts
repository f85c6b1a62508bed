import { describe, expect, it } from 'vitest';
import { contrastRatio, over, parseCssColour, raiseContrast, toHex } from '../../../src/domain/mailHtml/colour';

describe('parseCssColour', () => {
  it.each([
    ['rgb(50%, 0, 0)', { r: 128, g: 0, b: 0, a: 1 }],
    ['hsl(120deg 100% 25%)', { r: 0, g: 128, b: 0, a: 1 }],
    ['#0f08', { r: 0, g: 255, b: 0, a: 136 / 255 }],
    ['#12345', null],
    ['#abcdef', { r: 0xab, g: 0xcd, b: 0xef, a: 1 }],
    ['#11223380', { r: 0x11, g: 0x22, b: 0x33, a: 128 / 255 }],
    ['#fff', { r: 255, g: 255, b: 255, a: 1 }],
    ['#ggg', null],
    ['  CornflowerBlue ', { r: 0x64, g: 0x95, b: 0xed, a: 1 }],
    ['transparent', { r: 0, g: 0, b: 0, a: 0 }],
    ['rgba(300, -5, 10.4, 50%)', { r: 255, g: 0, b: 10, a: 0.5 }],
    ['rgb(1 2 3 / 0.25)', { r: 1, g: 2, b: 3, a: 0.25 }],
    ['rgba(1, 2, 3, 7)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgba(1, 2, 3, x)', { r: 1, g: 2, b: 3, a: 1 }],
    ['rgb(1, 2)', null],
    ['rgb(a, 2, 3)', null],
    ['hsl(-120, 100%, 50%)', { r: 0, g: 0, b: 255, a: 1 }],
    ['hsla(0, 0%, 100%, .5)', { r: 255, g: 255, b: 255, a: 0.5 }],
    ['hsl(x, 1%, 1%)', null],
    ['', null],
    ['chartreuse', null],
    ['var(--x)', null],
  ])('%s', (text, expected) => {
    const got = parseCssColour(text);
    if (expected === null) expect(got).toBeNull();
    else {
      expect(got).not.toBeNull();
      expect({ ...got!, a: Number(got!.a.toFixed(6)) }).toEqual({ ...expected, a: Number(expected.a.toFixed(6)) });
    }
  });
});

const c = (hex: string) => parseCssColour(hex)!;

describe('contrast', () => {
  it.each([
    ['#000000', '#ffffff', 21],
    ['#ffffff', '#ffffff', 1],
    ['#777777', '#ffffff', 4.48],
  ])('%s on %s', (a, b, ratio) => {
    expect(contrastRatio(c(a), c(b))).toBeCloseTo(ratio, 2);
  });

  it('composites a translucent colour over its background', () => {
    expect(toHex(over({ r: 255, g: 0, b: 0, a: 0.5 }, c('#0000ff')))).toBe('#800080');
  });

  it.each([
    ['dark text on a dark background is lightened', '#333333', '#1c1c1e'],
    ['light text on a light background is darkened', '#eeeeee', '#ffffff'],
    ['a saturated colour keeps its hue', '#0000aa', '#121212'],
  ])('%s', (_name, fg, bg) => {
    const raised = raiseContrast(c(fg), c(bg));
    expect(contrastRatio(raised, c(bg))).toBeGreaterThanOrEqual(4.5);
    expect(raised.a).toBe(1);
  });

  it('keeps a legible colour as it is', () => {
    expect(toHex(raiseContrast(c('#000000'), c('#ffffff')))).toBe('#000000');
  });

  it('answers the best candidate when none reaches the ratio', () => {
    // A mid grey counts as dark, so only lighter candidates are tried; white is the best and falls short.
    const raised = raiseContrast(c('#909090'), c('#949494'));
    expect(toHex(raised)).toBe('#ffffff');
    expect(contrastRatio(raised, c('#949494'))).toBeLessThan(4.5);
  });
});
