import { describe, expect, it } from 'vitest';
import { boxScale, displayLabel, progressPercent, sliderValue, statusDetail, versionLabel } from './labels';

describe('labels', () => {
  it.each([
    ['2.0.9', 'PROD', 'v2.0.9'],
    ['2.0.9', '', 'v2.0.9'],
    ['2.0.9', 'DEV', 'v2.0.9 · DEV'],
    ['', 'PROD', 'v0.0.0'],
    ['', 'DEV', 'v0.0.0 · DEV'],
  ])('versionLabel(%j, %j) = %j', (version, env, label) => {
    expect(versionLabel(version, env)).toBe(label);
  });

  it.each([
    [80, 40, false, '80% · 40% VOL'],
    [100, 40, true, '100% · MUTED'],
    [0, 0, false, '0% · 0% VOL'],
  ])('statusDetail(%d, %d, %s) = %j', (opacity, volume, muted, text) => {
    expect(statusDetail(opacity, volume, muted)).toBe(text);
  });

  it('counts displays from 1', () => {
    expect(displayLabel(0)).toBe('DISPLAY 1');
    expect(displayLabel(2)).toBe('DISPLAY 3');
  });

  it.each([
    [1000, 3000, 33],
    [2000, 3000, 67],
    [3000, 3000, 99],
    [5000, 3000, 99],
    [0, 3000, 0],
    [10, null, null],
    [10, 0, null],
  ])('progressPercent(%d, %s) = %s', (downloaded, total, pct) => {
    expect(progressPercent(downloaded, total)).toBe(pct);
  });

  it.each([
    [100, 0],
    [50, 0],
    [300, 100],
    [399, 100],
    [199, 50], // 49.5 % of the width rounds up
    [190, 45],
  ])('sliderValue at x=%d over a track at 100..300 = %d', (x, value) => {
    expect(sliderValue(x, 100, 200)).toBe(value);
  });

  const box = (width: number) => ({ getBoundingClientRect: () => ({ width }) });
  it.each([
    [607, 607, 1], // boxes in window pixels
    [607.2, 480, 1.265], // boxes in the zoomed body's own pixels
    [0, 0, 1], // no layout (jsdom)
  ])('boxScale of a %d px root over a %d px body = %d', (outer, inner, scale) => {
    expect(boxScale(box(outer), box(inner))).toBeCloseTo(scale, 3);
  });
});
