import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paceLoops, restingSpans } from './pace';

type Frames = ComputedKeyframe[];
const kf = (computedOffset: number, values: Record<string, string>) =>
  ({ offset: computedOffset, computedOffset, easing: 'ease', composite: 'auto', ...values }) as ComputedKeyframe;

// The page's own keyframes as the engine reports them.
const GLINT: Frames = [
  kf(0, { transform: 'translateX(-87%)' }),
  kf(0.74, { transform: 'translateX(-87%)' }),
  kf(0.92, { transform: 'translateX(33%)' }),
  kf(1, { transform: 'translateX(33%)' }),
];
const PULSE: Frames = [
  kf(0, { transform: 'scale(1)', opacity: '0.549' }),
  kf(0.7, { transform: 'scale(2.75)', opacity: '0' }),
  kf(1, { transform: 'scale(1)', opacity: '0' }),
];
const BOB: Frames = [kf(0, { transform: 'none' }), kf(0.5, { transform: 'translateY(-7px)' }), kf(1, { transform: 'none' })];
const WARP: Frames = [
  kf(0, { transform: 'scale(0.12)', opacity: '0' }),
  kf(0.12, { opacity: '1' }),
  kf(0.76, { opacity: '0.85' }),
  kf(1, { transform: 'scale(1.5)', opacity: '0' }),
];

describe('restingSpans', () => {
  it.each([
    ['holds between equal keyframes', GLINT, [[0, 0.74], [0.92, 1]]],
    ['holds while fully transparent, whatever else changes', PULSE, [[0.7, 1]]],
    ['never holds while it moves', BOB, []],
    ['follows a property across keyframes that leave it out', WARP, []],
    ['joins neighbouring still parts', [kf(0, { opacity: '1' }), kf(0.5, { opacity: '1' }), kf(1, { opacity: '1' })], [[0, 1]]],
    ['does not guess a value the keyframes leave to the element', [kf(0, { opacity: '1' }), kf(0.6, { opacity: '1' }), kf(0.6, { transform: 'none' })], []],
  ] as [string, Frames, [number, number][]][])('%s', (_, frames, spans) => {
    expect(restingSpans(frames)).toEqual(spans);
  });
});

// A stand-in for the engine's animation objects: the timing and keyframes the page's CSS gave
// them, and every time the pacer writes.
class FakeAnimation {
  paused = false;
  writes: number[] = [];
  constructor(
    private time: number,
    public animationName: string,
    private timing: { iterations: number; duration: number; delay?: number },
    private frames: Frames = BOB,
  ) {}
  get currentTime() {
    return this.time;
  }
  set currentTime(t: number) {
    this.time = t;
    this.writes.push(t);
  }
  effect = { getTiming: () => ({ delay: 0, direction: 'normal', ...this.timing }), getKeyframes: () => this.frames };
  pause() {
    this.paused = true;
  }
}

function fakeDocument(animations: FakeAnimation[], focused = true) {
  type Listener = (e: Event) => void;
  const on = (list: Map<string, Listener[]>) => ({
    addEventListener: (type: string, f: Listener) => list.set(type, [...(list.get(type) ?? []), f]),
    removeEventListener: (type: string, f: Listener) => list.set(type, (list.get(type) ?? []).filter((g) => g !== f)),
  });
  const docListeners = new Map<string, Listener[]>();
  const winListeners = new Map<string, Listener[]>();
  const doc = {
    visibilityState: 'visible' as DocumentVisibilityState,
    getAnimations: () => animations,
    hasFocus: () => focused,
    defaultView: on(winListeners),
    ...on(docListeners),
  };
  const fire = (list: Map<string, Listener[]>, type: string) => (list.get(type) ?? []).forEach((f) => f(new Event(type)));
  const become = (state: DocumentVisibilityState) => {
    doc.visibilityState = state;
    fire(docListeners, 'visibilitychange');
  };
  // The window gaining or losing the focus, as the engine reports it.
  const focus = (now: boolean) => {
    focused = now;
    fire(winListeners, now ? 'focus' : 'blur');
  };
  return { doc: doc as unknown as Document, become, focus };
}

describe('paceLoops', () => {
  let clock = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1000;
  });
  afterEach(() => vi.useRealTimers());
  const advance = (ms: number) => {
    for (let i = 0; i < ms; i++) {
      clock += 1;
      vi.advanceTimersByTime(1);
    }
  };
  const loop = (time: number, name: string, duration = 6000, frames: Frames = BOB, delay = 0) =>
    new FakeAnimation(time, name, { iterations: Infinity, duration, delay }, frames);

  it('steps each loop at its own rate on one shared tick and leaves one-shot effects alone', () => {
    const fast = loop(0, 'vyrWarp'); // 20 a second
    const grid = loop(3200, 'vyrGrid'); // 10 a second
    const bob = loop(100, 'vyrBob'); // 5 a second
    const unknown = loop(0, 'somethingNew');
    const oneShot = new FakeAnimation(40, 'vyrToast', { iterations: 1, duration: 180 });
    const { doc } = fakeDocument([fast, grid, bob, unknown, oneShot]);
    const stop = paceLoops(doc, () => clock);

    expect([fast, grid, bob, unknown].map((a) => a.paused)).toEqual([true, true, true, true]);
    advance(1000);
    // Offsets from each loop's own start: its timing is kept, only the steps thin out.
    expect(fast.writes.map((t) => t - 0)).toEqual(Array.from({ length: 21 }, (_, i) => i * 50));
    expect(grid.writes.map((t) => t - 3200)).toEqual(Array.from({ length: 11 }, (_, i) => i * 100));
    expect(bob.writes.map((t) => t - 100)).toEqual([0, 200, 400, 600, 800, 1000]);
    expect(unknown.writes).toEqual(fast.writes);
    // Slower loops step only on ticks the faster ones step on, so their frames are shared.
    const fastSteps = new Set(fast.writes);
    expect(bob.writes.every((t) => fastSteps.has(t - 100))).toBe(true);
    expect(oneShot).toMatchObject({ paused: false, currentTime: 40, writes: [] });

    stop();
    advance(500);
    expect(fast.writes.length).toBe(21);
  });

  it('writes nothing while a loop rests and steps again as its rest ends', () => {
    // 7 s glint: still until 5.18 s, moving until 6.44 s, still again to 7 s.
    const glint = loop(0, 'vyrLogoGlint', 7000, GLINT);
    // Faded out from 1.4 s to 2 s of each 2 s turn.
    const pulse = loop(0, 'vyrPulse', 2000, PULSE);
    const { doc } = fakeDocument([glint, pulse]);
    const stop = paceLoops(doc, () => clock);

    advance(5100);
    expect(glint.writes).toEqual([0]);
    expect(vi.getTimerCount()).toBe(1);
    advance(1800);
    // 5.2 s to 6.45 s in 50 ms steps (the pass), then one write into the end rest.
    expect(glint.writes.slice(1)).toEqual(Array.from({ length: 26 }, (_, i) => 5200 + i * 50));
    advance(500);
    expect(glint.writes.at(-1)).toBe(7000); // the next turn starts
    expect(glint.writes.length).toBe(28);

    // Pulse: 10 a second while it shows, the first write of each faded part and nothing after.
    const firstTurn = pulse.writes.filter((t) => t < 2000);
    expect(firstTurn).toEqual([0, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200, 1300, 1400]);
    expect(pulse.writes.filter((t) => t >= 2000 && t < 4000)).toEqual(firstTurn.map((t) => t + 2000));
    stop();
  });

  it('finds a loop with a delay resting where its delayed time says', () => {
    // Started 2.4 s into its turn: the pass begins 2.78 s after the page starts.
    const glint = loop(0, 'vyrLogoGlint', 7000, GLINT, -2400);
    const { doc } = fakeDocument([glint]);
    const stop = paceLoops(doc, () => clock);
    advance(2750);
    expect(glint.writes).toEqual([0]);
    advance(100);
    expect(glint.writes).toEqual([0, 2800, 2850]);
    stop();
  });

  it('steps nothing while the page is hidden and catches up when it shows again', () => {
    const a = loop(0, 'vyrWarp');
    const { doc, become } = fakeDocument([a]);
    const stop = paceLoops(doc, () => clock);
    become('hidden');
    advance(2000);
    expect(a.currentTime).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    become('visible');
    expect(a.currentTime).toBe(2000);
    advance(50);
    expect(a.currentTime).toBe(2050);
    stop();
  });
  it('rests the decorative loops while the window lacks the focus and catches them up when it returns', () => {
    const warp = loop(0, 'vyrWarp');
    const bob = loop(0, 'vyrBob');
    const spinner = loop(0, 'vyrSpin'); // a sign-in waiting in the browser: still shows progress
    const { doc, focus } = fakeDocument([warp, bob, spinner]);
    const stop = paceLoops(doc, () => clock);
    advance(200);
    focus(false);
    const [warpSteps, bobSteps] = [warp.writes.length, bob.writes.length];
    const spinnerSteps = spinner.writes.length;
    advance(3000);
    expect([warp.writes.length, bob.writes.length]).toEqual([warpSteps, bobSteps]);
    expect(spinner.writes.length - spinnerSteps).toBe(60);

    focus(true);
    // At once, where each loop's own timing puts it now.
    expect([warp.currentTime, bob.currentTime]).toEqual([3200, 3200]);
    advance(1000);
    expect(warp.writes.filter((t) => t > 3200)).toHaveLength(20);
    expect(bob.writes.filter((t) => t > 3200)).toHaveLength(5);
    stop();
  });

  it('holds loops that start, or appear, while the window lacks the focus', () => {
    const shapes = [loop(0, 'vyrWarp')];
    const { doc, focus } = fakeDocument(shapes, false);
    const stop = paceLoops(doc, () => clock);
    expect(shapes[0]).toMatchObject({ paused: true, writes: [] });
    // A view change while unfocused brings new loops: they are paused within a quarter second.
    const late = loop(0, 'vyrGlow');
    shapes.push(late);
    advance(250);
    expect(late.paused).toBe(true);
    advance(2000);
    expect([shapes[0].writes, late.writes]).toEqual([[], []]);
    focus(true);
    // Each from its own start: the late one came 250 ms in, at its time 0.
    expect([shapes[0].currentTime, late.currentTime]).toEqual([2250, 2000]);
    stop();
  });
});
