// Steps the page's endless decorative loops (drifting shapes, glows, the mascot's bob, the glint…)
// from a timer a few times a second instead of from the engine's frame clock. Where the engine
// paints without a GPU, every frame costs a fixed amount however small the change, so sixty frames
// a second of slow drift keep most of a core busy; at this rate the same loops cost a fraction and
// look alike. Each loop keeps its own timing (duration, delay, easing); only the frame rate falls.
// One-shot effects and hover transitions keep the engine's clock. While the page is hidden nothing
// is stepped.
export const LOOP_FPS = 20;

// Endless animations are the loops; anything that ends is left to the engine.
const endless = (a: Animation) => a.effect?.getTiming().iterations === Infinity;

export function paceLoops(doc: Document, fps = LOOP_FPS, now: () => number = () => performance.now()): () => void {
  if (typeof doc.getAnimations !== 'function') return () => {};
  // Per loop: the clock reading at which its time was zero.
  const origin = new WeakMap<Animation, number>();
  const step = () => {
    const t = now();
    for (const a of doc.getAnimations()) {
      if (!endless(a)) continue;
      let zero = origin.get(a);
      if (zero === undefined) {
        zero = t - (Number(a.currentTime) || 0);
        origin.set(a, zero);
        a.pause();
      }
      a.currentTime = t - zero;
    }
  };
  let timer: ReturnType<typeof setInterval> | undefined;
  const follow = () => {
    const seen = doc.visibilityState !== 'hidden';
    if (seen && timer === undefined) {
      step();
      timer = setInterval(step, 1000 / fps);
    } else if (!seen && timer !== undefined) {
      clearInterval(timer);
      timer = undefined;
    }
  };
  follow();
  doc.addEventListener('visibilitychange', follow);
  return () => {
    doc.removeEventListener('visibilitychange', follow);
    if (timer !== undefined) clearInterval(timer);
  };
}
