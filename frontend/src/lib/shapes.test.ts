import { describe, expect, it } from 'vitest';
import { shapeField } from './shapes';

describe('shapeField', () => {
  it('places the default field in the header', () => {
    const shapes = shapeField();
    expect(shapes).toHaveLength(16);
    expect(shapes.every((s) => s.left === '153px' && s.top === '44%')).toBe(true);
  });

  // Worked out by hand from the golden-angle layout.
  it.each([
    [
      1,
      {},
      { kind: 'circle', size: 9, line: '#ff2d8b', dx: '-175px', dy: '80px', rz: '150deg', tilt: 0, radius: '50%', duration: '9.4s', delay: '-5.81s' },
    ],
    [
      5,
      { x: '50%', y: 30, n: 18, spread: 1, grow: 1.5 },
      { kind: 'diamond', size: 8, line: '#41caff', dx: '335px', dy: '-213px', rz: '110deg', tilt: 45, radius: '2px', duration: '13.0s', delay: '-1.17s' },
    ],
    [
      8,
      {},
      { kind: 'diamond', size: 10, line: '#ff2d8b', dx: '231px', dy: '42px', rz: '-230deg', tilt: 45, radius: '2px', duration: '9.2s', delay: '-8.68s' },
    ],
  ])('shape %d with %o', (i, options, expected) => {
    expect(shapeField(options)[i]).toMatchObject(expected);
  });

  it('starts the first shape at the beginning of its flight, as a square', () => {
    const [first] = shapeField();
    expect(first).toMatchObject({ kind: 'square', radius: '4px', rz: '-110deg', delay: '0.00s', duration: '8.5s', glow: 'rgba(65,202,255,.55)' });
  });

  it('uses the signed-out placement and count', () => {
    const shapes = shapeField({ x: '50%', y: 30, n: 18, spread: 1, grow: 1.5 });
    expect(shapes).toHaveLength(18);
    expect(shapes[17]).toMatchObject({ left: '50%', top: '30%' });
  });
});
