import { describe, expect, it } from 'vitest';
import { acceleratorFromKey, displayAccelerator, type KeyPress } from './accelerator';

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
