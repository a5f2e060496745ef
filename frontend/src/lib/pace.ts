// Steps the page's endless decorative loops (drifting shapes, glows, the mascot's bob, the glint…)
// from a timer instead of from the engine's frame clock. Where the engine paints without a GPU,
// every painted frame costs a repaint of the changed area and a buffer handed to the window, so the
// number of frames a second decides what an idle window costs.
//
// Each loop gets only as many steps a second as it has visible change (LOOP_RATES), every step
// falls on one shared tick so loops that step together paint in one frame, and a loop is not
// stepped at all while its keyframes hold still (the glint between its passes, the pulse ring
// while it is faded out). Each loop keeps its own timing (duration, delay, easing); only the
// number of frames falls. One-shot effects and hover transitions keep the engine's clock. While
// the page is hidden nothing is stepped. While the window does not have the focus (a game or any
// other window is active, which is how the window spends most of its hours) the decorative loops
// rest where they are and only the loops that tell the user something still move (BUSY_LOOPS);
// they go on from where their own timing puts them when the focus comes back.

// The shared tick: every step of every loop falls on a multiple of it.
export const TICK_MS = 50;

// Steps a second per loop, by keyframes name, from how far it moves: about a pixel a step at its
// fastest. A rate is rounded to a whole number of ticks.
export const LOOP_RATES: Readonly<Record<string, number>> = {
  vyrWarp: 20, // shapes fly 300–500 px in 8.5–15 s
  vyrLogoGlint: 20, // the band crosses the wordmark in about 1.3 s (and rests the rest of the time)
  vyrSpin: 20, // busy spinner, shown briefly
  vyrBar: 20, // download stripes, 28 px in 0.7 s, shown briefly
  vyrCapture: 20, // hotkey capture blink, shown briefly
  vyrPulse: 10, // a 7 px ring easing out over 1.4 s (and faded out the rest of the time)
  vyrGrid: 10, // floor lines, 26 px in 2.6 s
  vyrGlow: 10, // a glow's visible edge grows about 12 px in 3 s
  vyrBob: 5, // the mascot, 7 px each way in 2.7 s
  vyrAna: 5, // the mascot's colour shift, 5 px each way in 3.5 s, lying on the mascot
  vyrPeekBob: 5, // the header's mascot, 4 px each way in 3.1 s
};
// Loops not in the table.
export const DEFAULT_RATE = 20;

// Loops that show something is under way (a sign-in or a download waiting, a key being
// captured): they keep moving while the window lacks the focus, as the user may be watching for
// them from another window.
export const BUSY_LOOPS: ReadonlySet<string> = new Set(['vyrSpin', 'vyrBar', 'vyrCapture']);

// A new loop may appear while every known one rests; it runs on the engine's clock until the
// next look, so the timer never sleeps longer than this.
const MAX_SLEEP_MS = 250;

// Endless animations are the loops; anything that ends is left to the engine.
const endless = (a: Animation) => a.effect?.getTiming().iterations === Infinity;

const nameOf = (a: Animation) => (a as Partial<CSSAnimation>).animationName ?? '';

const ticksBetweenSteps = (a: Animation) => {
  const rate = LOOP_RATES[nameOf(a)] ?? DEFAULT_RATE;
  return Math.max(1, Math.round(1000 / rate / TICK_MS));
};

const NOT_VALUES = new Set(['offset', 'computedOffset', 'easing', 'composite']);

// The parts of an iteration (fractions [from, to]) over which the loop's output does not change:
// every animated property holds one value there, or the loop is fully transparent there.
export function restingSpans(keyframes: ComputedKeyframe[]): [number, number][] {
  const offsets = [...new Set(keyframes.map((k) => k.computedOffset))].sort((a, b) => a - b);
  const props = new Set<string>();
  for (const k of keyframes) for (const p of Object.keys(k)) if (!NOT_VALUES.has(p)) props.add(p);
  // The keyframes giving `prop` a value at or before and at or after `at`.
  const around = (prop: string, from: number, to: number) => {
    const has = keyframes.filter((k) => k[prop] !== undefined);
    const before = has.filter((k) => k.computedOffset <= from).at(-1);
    const after = has.find((k) => k.computedOffset >= to);
    return before && after ? [String(before[prop]), String(after[prop])] : undefined;
  };
  const still = (prop: string, from: number, to: number) => {
    const ends = around(prop, from, to);
    return ends !== undefined && ends[0] === ends[1];
  };
  const spans: [number, number][] = [];
  for (let i = 0; i + 1 < offsets.length; i++) {
    const [from, to] = [offsets[i], offsets[i + 1]];
    const opacity = around('opacity', from, to);
    const unseen = opacity !== undefined && Number(opacity[0]) === 0 && Number(opacity[1]) === 0;
    if (!unseen && ![...props].every((p) => still(p, from, to))) continue;
    const last = spans.at(-1);
    if (last && last[1] === from) last[1] = to;
    else spans.push([from, to]);
  }
  return spans;
}

interface Loop {
  zero: number; // clock reading at which the loop's time was zero
  every: number; // ticks between steps
  duration: number; // of one iteration, ms; 0 where its rests are not known
  delay: number;
  rests: [number, number][];
  next: number; // tick of the next step
  shownRest?: string; // the rest (iteration and span) the loop was last stepped into
}

// The rest a loop's time falls in, as [key, loop time at which it ends], if any.
function restAt(loop: Loop, time: number): [string, number] | undefined {
  if (!loop.duration) return undefined;
  const x = (time - loop.delay) / loop.duration;
  if (x < 0) return undefined;
  const iteration = Math.floor(x);
  const f = x - iteration;
  // Fractions are sums of floating-point times: a hair below a keyframe counts as on it.
  const i = loop.rests.findIndex(([from, to]) => f >= from - 1e-9 && f < to - 1e-9);
  if (i < 0) return undefined;
  return [`${iteration}:${i}`, loop.delay + (iteration + loop.rests[i][1]) * loop.duration];
}

export function paceLoops(doc: Document, now: () => number = () => performance.now()): () => void {
  if (typeof doc.getAnimations !== 'function') return () => {};
  const loops = new WeakMap<Animation, Loop>();

  const adopt = (a: Animation, t: number, tick: number): Loop => {
    const timing = a.effect!.getTiming();
    const duration = typeof timing.duration === 'number' && (timing.direction ?? 'normal') === 'normal' ? timing.duration : 0;
    const effect = a.effect as Partial<KeyframeEffect>;
    const loop: Loop = {
      zero: t - (Number(a.currentTime) || 0),
      every: ticksBetweenSteps(a),
      duration,
      delay: timing.delay ?? 0,
      rests: duration > 0 && typeof effect.getKeyframes === 'function' ? restingSpans(effect.getKeyframes()) : [],
      next: tick,
    };
    a.pause();
    loops.set(a, loop);
    return loop;
  };

  // The tick of the loop's next step after `tick`: its next own step, or where its rest ends.
  const plan = (loop: Loop, tick: number) => {
    let next = (Math.floor(tick / loop.every) + 1) * loop.every;
    const rest = loop.shownRest === undefined ? undefined : restAt(loop, next * TICK_MS - loop.zero);
    if (rest && rest[0] === loop.shownRest) {
      const end = Math.ceil((loop.zero + rest[1]) / TICK_MS);
      next = Math.ceil(end / loop.every) * loop.every;
    }
    loop.next = next;
  };

  // Whether the window has the focus: the engine tells the page through the window's focus and
  // blur events (a blur of an element inside the page does not reach the window's own listener).
  const win = doc.defaultView;
  let focused = typeof doc.hasFocus === 'function' ? doc.hasFocus() : true;

  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const t = now();
    const tick = Math.floor(t / TICK_MS + 1e-6);
    let wake = tick + Math.ceil(MAX_SLEEP_MS / TICK_MS);
    for (const a of doc.getAnimations()) {
      if (!endless(a)) continue;
      const loop = loops.get(a) ?? adopt(a, t, tick);
      // Unfocused, a decorative loop keeps its due step for when the focus returns.
      if (!focused && !BUSY_LOOPS.has(nameOf(a))) continue;
      if (loop.next <= tick) {
        const time = t - loop.zero;
        const rest = restAt(loop, time)?.[0];
        // Within the rest it was last put into, its output would not change: no new frame.
        if (rest === undefined || rest !== loop.shownRest) a.currentTime = time;
        loop.shownRest = rest;
        plan(loop, tick);
      }
      wake = Math.min(wake, loop.next);
    }
    timer = setTimeout(step, Math.max(0, wake * TICK_MS - now()));
  };
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  // Hidden: no timer at all. Shown: a step now (so loops catch up at once), then as planned.
  const follow = () => {
    stop();
    if (doc.visibilityState !== 'hidden') step();
  };
  const onFocus = (event: Event) => {
    focused = event.type === 'focus';
    follow();
  };
  follow();
  doc.addEventListener('visibilitychange', follow);
  win?.addEventListener('focus', onFocus);
  win?.addEventListener('blur', onFocus);
  return () => {
    doc.removeEventListener('visibilitychange', follow);
    win?.removeEventListener('focus', onFocus);
    win?.removeEventListener('blur', onFocus);
    stop();
  };
}
