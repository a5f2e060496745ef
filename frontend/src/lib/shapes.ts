// The drifting outline shapes behind the signed-out view and the header.

export interface ShapeOptions {
  x?: string;
  y?: number;
  n?: number;
  spread?: number;
  grow?: number;
}

export type ShapeKind = 'square' | 'circle' | 'diamond';

export interface Shape {
  kind: ShapeKind;
  left: string;
  top: string;
  size: number;
  line: string;
  glow: string;
  dx: string;
  dy: string;
  rz: string;
  tilt: number;
  radius: string;
  duration: string;
  delay: string;
}

const GOLDEN_ANGLE = 137.50776;
const SIZES = [13, 9, 15, 11, 16, 8, 12, 14, 10];
const KINDS: ShapeKind[] = ['square', 'circle', 'diamond'];
const COLOURS: [string, string][] = [
  ['#41caff', 'rgba(65,202,255,.55)'],
  ['#ff2d8b', 'rgba(255,45,139,.5)'],
  ['#c9a2ff', 'rgba(201,162,255,.5)'],
];
const RADII: Record<ShapeKind, string> = { square: '4px', circle: '50%', diamond: '2px' };

const frac = (v: number) => v - Math.floor(v);

export function shapeField({ x = '153px', y = 44, n = 16, spread = 0.5, grow = 1 }: ShapeOptions = {}): Shape[] {
  const shapes: Shape[] = [];
  for (let i = 0; i < n; i++) {
    const angle = ((i * GOLDEN_ANGLE) % 360) * (Math.PI / 180);
    const distance = (190 + ((i * 47) % 160)) * grow;
    const T = 8.5 + ((i * 0.9) % 6.5);
    const kind = KINDS[i % 3];
    const [line, glow] = COLOURS[(i + Math.floor(i / 3)) % 3];
    const sign = i % 2 === 1 ? 1 : -1;
    shapes.push({
      kind,
      left: x,
      top: `${y}%`,
      size: SIZES[i % 9],
      line,
      glow,
      dx: `${Math.round(Math.cos(angle) * distance)}px`,
      dy: `${Math.round(Math.sin(angle) * distance * spread)}px`,
      rz: `${sign * (110 + (i % 5) * 40)}deg`,
      tilt: kind === 'diamond' ? 45 : 0,
      radius: RADII[kind],
      duration: `${T.toFixed(1)}s`,
      delay: `${(-(T * frac(i * 0.618))).toFixed(2)}s`,
    });
  }
  return shapes;
}
