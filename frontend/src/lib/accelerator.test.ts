import { describe, expect, it } from 'vitest';
import { acceleratorFromKey, bindKey, captureKey, displayAccelerator, TYPING_KEY_HINT, type KeyPress } from './accelerator';
import type { HotkeyField, Hotkeys } from './types';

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
    ['Super+K', 'Super + K'],
    ['CommandOrControl+Command+ArrowDown', 'Cmd/Ctrl + Cmd + ↓'],
    ['ArrowLeft+ArrowRight', '← + →'],
    ['Hyper+toString', 'Hyper + toString'],
  ])('%j is shown as %j', (acc, shown) => {
    expect(displayAccelerator(acc)).toBe(shown);
  });
});

describe('bindKey', () => {
  const defaults: Hotkeys = {
    toggle_overlay: 'F9',
    mute: 'F8',
    back_to_settings: 'F11',
    volume_up: 'Control+Alt+ArrowUp',
    volume_down: 'Control+Alt+ArrowDown',
  };
  it.each<[string, HotkeyField, string, Partial<Hotkeys>]>([
    ['a free key changes only its row', 'toggle_overlay', 'F7', { toggle_overlay: 'F7' }],
    ['a key another action holds trades places', 'toggle_overlay', 'F8', { toggle_overlay: 'F8', mute: 'F9' }],
    ['the row keeps its own key', 'mute', 'F8', {}],
    // The same combination written another way still counts as taken.
    ['other spellings', 'mute', 'Alt+Ctrl+Up', { mute: 'Alt+Ctrl+Up', volume_up: 'F8' }],
    ['letter case', 'volume_down', 'f9', { volume_down: 'f9', toggle_overlay: 'Control+Alt+ArrowDown' }],
    // A different set of modifiers is another combination.
    ['more modifiers', 'mute', 'Control+Alt+Shift+ArrowUp', { mute: 'Control+Alt+Shift+ArrowUp' }],
  ])('%s', (_, field, acc, changed) => {
    expect(bindKey(defaults, field, acc)).toEqual({ ...defaults, ...changed });
  });

  it('never matches unbound actions with each other', () => {
    const some = { ...defaults, mute: '', back_to_settings: 'none' };
    expect(bindKey(some, 'toggle_overlay', 'none')).toEqual({ ...some, toggle_overlay: 'none' });
    expect(bindKey(some, 'toggle_overlay', '')).toEqual({ ...some, toggle_overlay: '' });
  });
});
