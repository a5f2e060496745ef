import { describe, expect, it } from 'vitest';
import { acceleratorFromKey, captureKey, displayAccelerator, TYPING_KEY_HINT, type KeyPress } from './accelerator';

const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

describe('acceleratorFromKey', () => {
  it.each([
    [press('ArrowUp', { ctrlKey: true, altKey: true, shiftKey: true }), 'Control+Alt+Shift+ArrowUp'],
    [press('k', { metaKey: true }), 'Super+K'],
    [press('a'), 'A'],
    [press('Z', { shiftKey: true }), 'Shift+Z'],
    [press('7'), '7'],
    [press('F9'), 'F9'],
    [press('F13'), 'F13'],
    [press('ArrowLeft', { altKey: true, ctrlKey: true }), 'Control+Alt+ArrowLeft'],
    [press('x', { metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }), 'Control+Alt+Shift+Super+X'],
  ])('%o gives %s', (e, acc) => {
    expect(acceleratorFromKey(e)).toBe(acc);
  });

  it.each([
    'Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock',
    ' ', 'Enter', 'Tab', 'Escape', ',', '!', 'Home', 'F123', 'Fx', 'ab', 'Dead', 'é',
  ])('%j gives nothing', (key) => {
    expect(acceleratorFromKey(press(key, { ctrlKey: true }))).toBeNull();
  });

  it('refuses the symbol a shifted digit reports', () => {
    expect(acceleratorFromKey(press('@', { shiftKey: true }))).toBeNull();
  });
});

describe('captureKey', () => {
  const refused = { refuse: TYPING_KEY_HINT };
  it.each([
    // A key that typing or moving the cursor needs is refused unless Control, Alt or Super is held.
    [press('k'), false, refused],
    [press('K', { shiftKey: true }), false, refused],
    [press('7'), false, refused],
    [press('ArrowUp'), false, refused],
    [press('ArrowDown', { shiftKey: true }), false, refused],
    [press('k', { ctrlKey: true }), false, { bind: 'Control+K' }],
    [press('7', { altKey: true }), false, { bind: 'Alt+7' }],
    [press('ArrowUp', { ctrlKey: true, altKey: true, shiftKey: true }), false, { bind: 'Control+Alt+Shift+ArrowUp' }],
    // The Super key held down as the caller saw it, or as the event's own flag.
    [press('k'), true, { bind: 'Super+K' }],
    [press('k', { metaKey: true }), false, { bind: 'Super+K' }],
    [press('K', { shiftKey: true }), true, { bind: 'Shift+Super+K' }],
    // Function keys are not typed: alone or with Shift they are fine.
    [press('F9'), false, { bind: 'F9' }],
    [press('F13', { shiftKey: true }), false, { bind: 'Shift+F13' }],
    // Nothing to say about a modifier alone or a key that cannot be bound.
    [press('Shift', { shiftKey: true }), false, null],
    [press('Enter'), true, null],
  ])('%o with Super held %s gives %o', (e, superHeld, got) => {
    expect(captureKey(e, superHeld)).toEqual(got);
  });
});

describe('displayAccelerator', () => {
  it.each([
    ['', '—'],
    ['none', 'none'],
    ['F9', 'F9'],
    ['Control+Alt+Shift+ArrowUp', 'Ctrl + Alt + Shift + ↑'],
    ['Super+K', 'Cmd + K'],
    ['CommandOrControl+Command+ArrowDown', 'Cmd/Ctrl + Cmd + ↓'],
    ['ArrowLeft+ArrowRight', '← + →'],
    ['Hyper+toString', 'Hyper + toString'],
  ])('%j is shown as %j', (acc, shown) => {
    expect(displayAccelerator(acc)).toBe(shown);
  });
});
