import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { paceLoops } from './pace';

// A stand-in for the engine's animation objects: the timing the page's CSS gave them and the
// play/pause state and time the pacer sets.
class FakeAnimation {
  paused = false;
  constructor(
    public currentTime: number,
    private iterations: number,
  ) {}
  effect = { getTiming: () => ({ iterations: this.iterations }) };
  pause() {
    this.paused = true;
  }
}

function fakeDocument(animations: FakeAnimation[]) {
  const listeners: (() => void)[] = [];
  const doc = {
    visibilityState: 'visible' as DocumentVisibilityState,
    getAnimations: () => animations,
    addEventListener: (_: string, f: () => void) => listeners.push(f),
    removeEventListener: (_: string, f: () => void) => listeners.splice(listeners.indexOf(f), 1),
  };
  const become = (state: DocumentVisibilityState) => {
    doc.visibilityState = state;
    listeners.forEach((f) => f());
  };
  return { doc: doc as unknown as Document, become };
}

describe('paceLoops', () => {
  let clock = 0;
  beforeEach(() => {
    vi.useFakeTimers();
    clock = 1000;
  });
  afterEach(() => vi.useRealTimers());
  const advance = (ms: number) => {
    clock += ms;
    vi.advanceTimersByTime(ms);
  };

  it('steps each endless loop from its own time at the set rate and leaves one-shot effects alone', () => {
    const loops = [new FakeAnimation(0, Infinity), new FakeAnimation(3200, Infinity)];
    const oneShot = new FakeAnimation(40, 1);
    const { doc } = fakeDocument([...loops, oneShot]);
    const stop = paceLoops(doc, 20, () => clock);

    expect(loops.map((a) => a.paused)).toEqual([true, true]);
    // [time passed, each loop's expected time]
    const steps: [number, number[]][] = [
      [49, [0, 3200]],
      [1, [50, 3250]],
      [50, [100, 3300]],
      [1000, [1100, 4300]],
    ];
    for (const [ms, times] of steps) {
      advance(ms);
      expect(loops.map((a) => a.currentTime), `after ${clock - 1000} ms`).toEqual(times);
    }
    expect(oneShot).toMatchObject({ paused: false, currentTime: 40 });

    stop();
    advance(500);
    expect(loops.map((a) => a.currentTime)).toEqual([1100, 4300]);
  });

  it('steps nothing while the page is hidden and catches up when it shows again', () => {
    const loop = new FakeAnimation(0, Infinity);
    const { doc, become } = fakeDocument([loop]);
    const stop = paceLoops(doc, 20, () => clock);
    become('hidden');
    advance(2000);
    expect(loop.currentTime).toBe(0);
    expect(vi.getTimerCount()).toBe(0);
    become('visible');
    expect(loop.currentTime).toBe(2000);
    advance(50);
    expect(loop.currentTime).toBe(2050);
    stop();
  });
});
