// Accelerator texts: parts joined by "+", modifiers first ("Control+Alt+ArrowUp").
import type { HotkeyField, Hotkeys } from './types';

const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'NumLock', 'ScrollLock']);
const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

function mainKey(key: string): string | null {
  if (/^F\d{1,2}$/.test(key)) return key;
  if (/^[a-zA-Z]$/.test(key)) return key.toUpperCase();
  if (/^\d$/.test(key)) return key;
  if (ARROWS.has(key)) return key;
  return null;
}

/** The accelerator a key-down gives, or null for a key that cannot be bound. */
export function acceleratorFromKey(e: KeyPress): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null;
  const main = mainKey(e.key);
  if (main === null) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('Control');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Super');
  parts.push(main);
  return parts.join('+');
}

// The names engines give the Super (Windows logo) key when it is pressed on its own.
const SUPER_KEYS = new Set(['Super', 'Meta', 'OS', 'Hyper']);

/** Whether a key-down or key-up is the Super key itself. */
export function isSuperKey(key: string): boolean {
  return SUPER_KEYS.has(key);
}

/** What a refused combination shows on the key cap. */
export const TYPING_KEY_HINT = 'ADD CTRL, ALT OR SUPER';

export type Capture = { bind: string } | { refuse: string } | null;

/**
 * What a key-down gives while a key cap is capturing: an accelerator to store, a refusal with the
 * hint to show, or nothing (a modifier alone, or a key that cannot be bound). The hotkeys are
 * grabbed for the whole desktop, so a letter, digit or arrow needs Control, Alt or Super with it:
 * on its own, or with Shift only, it would be taken from every program the user types in.
 * `superHeld` is the caller's record of the Super key, which WebKitGTK reports as a key of its
 * own while leaving `metaKey` false on the keys pressed with it.
 */
export function captureKey(e: KeyPress, superHeld = false): Capture {
  // Fields one by one: a browser event keeps them on its prototype, where a spread would not look.
  const acc = acceleratorFromKey({
    key: e.key,
    ctrlKey: e.ctrlKey,
    altKey: e.altKey,
    shiftKey: e.shiftKey,
    metaKey: e.metaKey || superHeld,
  });
  if (acc === null) return null;
  const parts = acc.split('+');
  const main = parts[parts.length - 1];
  const guarded = parts.some((p) => p === 'Control' || p === 'Alt' || p === 'Super');
  if (!guarded && !/^F\d{1,2}$/.test(main)) return { refuse: TYPING_KEY_HINT };
  return { bind: acc };
}

const DISPLAY_NAMES: Record<string, string> = {
  Control: 'Ctrl',
  CommandOrControl: 'Cmd/Ctrl',
  Command: 'Cmd',
  // The key's name on the desktops this program runs on.
  Super: 'Super',
  Alt: 'Alt',
  Shift: 'Shift',
  ArrowUp: '↑',
  ArrowDown: '↓',
  ArrowLeft: '←',
  ArrowRight: '→',
};

/** How an accelerator is shown on a key cap. */
export function displayAccelerator(acc: string): string {
  if (acc === '') return '—';
  return acc
    .split('+')
    .map((part) => (Object.hasOwn(DISPLAY_NAMES, part) ? DISPLAY_NAMES[part] : part))
    .join(' + ');
}

// Names the native side accepts for the same modifier or key, so that a stored "Ctrl+Up" and a
// captured "Control+ArrowUp" are seen as one combination.
const SAME_PART: Record<string, string> = {
  ctrl: 'control',
  commandorcontrol: 'control',
  cmdorctrl: 'control',
  commandorctrl: 'control',
  cmdorcontrol: 'control',
  option: 'alt',
  altgr: 'alt',
  meta: 'super',
  command: 'super',
  cmd: 'super',
  up: 'arrowup',
  down: 'arrowdown',
  left: 'arrowleft',
  right: 'arrowright',
  esc: 'escape',
  return: 'enter',
  del: 'delete',
};
const MODIFIER_PARTS = new Set(['control', 'alt', 'shift', 'super']);

// One spelling per combination: modifiers in a fixed order, then the key; "" when unbound.
function combination(acc: string): string {
  if (acc === '' || acc.toLowerCase() === 'none') return '';
  const parts = acc.split('+').map((p) => {
    const lower = p.trim().toLowerCase();
    return Object.hasOwn(SAME_PART, lower) ? SAME_PART[lower] : lower;
  });
  const mods = [...new Set(parts.filter((p) => MODIFIER_PARTS.has(p)))].sort();
  return [...mods, ...parts.filter((p) => !MODIFIER_PARTS.has(p))].join('+');
}

/**
 * The bindings after `field` is given `acc`. An action that already holds the combination takes
 * the key `field` had, so two bindings can trade places and no combination is bound twice.
 */
export function bindKey(hotkeys: Hotkeys, field: HotkeyField, acc: string): Hotkeys {
  const next = { ...hotkeys, [field]: acc };
  const wanted = combination(acc);
  if (wanted === '') return next;
  for (const other of Object.keys(hotkeys) as HotkeyField[]) {
    if (other !== field && combination(hotkeys[other]) === wanted) next[other] = hotkeys[field];
  }
  return next;
}
