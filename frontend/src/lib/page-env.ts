// What the page's logic needs from the browser besides the native bridge; tests hand in a fake.

export interface PageEnv {
  innerHeight(): number;
  visible(): boolean;
  requestFrame(cb: () => void): void;
  every(ms: number, cb: () => void): () => void;
  sleep(ms: number): Promise<void>;
  onFocus(cb: () => void): () => void;
}

export const browserEnv: PageEnv = {
  innerHeight: () => window.innerHeight,
  visible: () => document.visibilityState === 'visible',
  requestFrame: (cb) => void window.requestAnimationFrame(() => cb()),
  every(ms, cb) {
    const handle = window.setInterval(cb, ms);
    return () => window.clearInterval(handle);
  },
  sleep: (ms) => new Promise((resolve) => window.setTimeout(resolve, ms)),
  onFocus(cb) {
    window.addEventListener('focus', cb);
    return () => window.removeEventListener('focus', cb);
  },
};
