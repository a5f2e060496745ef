// Accelerator texts: parts joined by "+", modifiers first ("Control+Alt+ArrowUp").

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

const DISPLAY_NAMES: Record<string, string> = {
  Control: 'Ctrl',
  CommandOrControl: 'Cmd/Ctrl',
  Command: 'Cmd',
  Super: 'Cmd',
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
