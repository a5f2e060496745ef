// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { followVisibility, UNSEEN_CLASS } from './visibility';

let state: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });

function become(next: DocumentVisibilityState) {
  state = next;
  document.dispatchEvent(new Event('visibilitychange'));
}
const paused = () => document.documentElement.classList.contains(UNSEEN_CLASS);

describe('followVisibility', () => {
  afterEach(() => {
    state = 'visible';
    document.documentElement.classList.remove(UNSEEN_CLASS);
  });

  it('pauses the animations exactly while the page is hidden', () => {
    const stop = followVisibility(document);
    const steps: [DocumentVisibilityState, boolean][] = [
      ['hidden', true],
      ['hidden', true],
      ['visible', false],
      ['hidden', true],
      ['visible', false],
    ];
    for (const [next, expected] of steps) {
      become(next);
      expect(paused(), `after ${next}`).toBe(expected);
    }
    stop();
    become('hidden');
    expect(paused()).toBe(false);
  });

  it('starts paused when the page loads hidden', () => {
    state = 'hidden';
    const stop = followVisibility(document);
    expect(paused()).toBe(true);
    stop();
  });
});
