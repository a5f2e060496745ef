// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import App from './App.svelte';
import { FakeEnv, FakeNative, Rejection, settle, type Answer } from './test/fakes';

const bootstrapInfo = {
  overlayUrl: 'https://overlay.example/u/1',
  displayName: 'Streamer',
  userId: 'u1',
  picture: '',
  sessionSaved: true,
};
const signedIn = { session_token: 'jws', bootstrap: bootstrapInfo, set_analytics_identity: null, track_event: null };

let app: ReturnType<typeof mount> | null = null;
beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

async function render(answers: Record<string, Answer> = {}) {
  const native = new FakeNative(answers);
  const env = new FakeEnv();
  const target = document.createElement('div');
  document.body.append(target);
  app = mount(App, { target, props: { native, env } });
  await settle();
  flushSync();
  return { native, env, target };
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? '';
function button(root: Element, label: string): HTMLElement {
  const found = [...root.querySelectorAll<HTMLElement>('button,[role=slider]')].find(
    (b) => text(b) === label || b.getAttribute('aria-label') === label,
  );
  if (!found) throw new Error(`no button ${label}`);
  return found;
}
async function click(el: HTMLElement) {
  el.click();
  await settle();
  flushSync();
}

describe('signed-out view', () => {
  it('runs the sign-in and shows the card of its failure', async () => {
    const { target, native } = await render({ start_login: new Rejection('Failed to open browser: none'), track_event: null });
    expect(target.querySelector('h1')?.innerHTML).toBe('See your stickers<br>on your own monitor');
    expect(text(target)).toContain('v2.0.9');
    await click(button(target, 'LOGIN WITH TWITCH'));
    expect(text(target)).toContain('We couldn’t finish sign-in on this PC');
    expect(native.lastArgs('track_event')).toEqual({ name: 'login_failed', props: { reason: 'browser_open_failed' } });
    expect(button(target, 'TRY AGAIN')).toBeTruthy();
  });

  it('shows the busy card with REOPEN BROWSER and CANCEL', async () => {
    const { target } = await render({ start_login: () => new Promise(() => {}) });
    await click(button(target, 'LOGIN WITH TWITCH'));
    expect(text(target)).toContain('Logging in… Finish signing in on the tab we just opened.');
    await click(button(target, 'CANCEL'));
    expect(text(target)).not.toContain('Logging in');
    expect(button(target, 'LOGIN WITH TWITCH')).toBeTruthy();
  });
});

describe('signed-in view', () => {
  it('restores the session and switches the overlay from the main button', async () => {
    const { target, native } = await render({ ...signedIn, confirm_overlay: null });
    expect(text(target.querySelector('header'))).toContain('Streamer SIGNED IN S');
    expect(text(target.querySelector('footer'))).toContain('OVERLAY DISABLED READY ON DISPLAY 1');
    await click(button(target, 'ENABLE'));
    expect(native.lastArgs('confirm_overlay')).toEqual({ url: bootstrapInfo.overlayUrl, monitorIndex: 0 });
    expect(text(target.querySelector('footer'))).toContain('ENABLED ON DISPLAY 1 100% · 100% VOL');
    expect(button(target, 'DISABLE F9')).toBeTruthy();
  });

  it('shows monitor labels and the display name as text', async () => {
    const { target } = await render({
      ...signedIn,
      bootstrap: { ...bootstrapInfo, displayName: '<i>x</i>' },
      list_monitors: [{ index: 0, label: '<b>Dell</b>', width: 2560, height: 1440, primary: true }],
    });
    expect(target.querySelector('header .name')?.innerHTML).toBe('&lt;i&gt;x&lt;/i&gt;');
    expect(target.querySelector('.mon .label')?.innerHTML).toBe('&lt;b&gt;Dell&lt;/b&gt;');
    expect(text(target)).toContain('1 FOUND');
    expect(text(target)).toContain('MAIN 2560 × 1440');
  });

  it('dismisses the session-only notice with Enter', async () => {
    const { target } = await render({ ...signedIn, session_token: null, start_login: { sessionSaved: false }, bootstrap: { ...bootstrapInfo, sessionSaved: false } });
    await click(button(target, 'LOGIN WITH TWITCH'));
    expect(text(target)).toContain('Signed in for this session only');
    const dismiss = button(target, 'Dismiss');
    dismiss.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    flushSync();
    expect(text(target)).not.toContain('Signed in for this session only');
  });
});

describe('sliders', () => {
  it('drags with the primary button until the pointer goes up anywhere', async () => {
    const { target, native, env } = await render({ ...signedIn, set_opacity: null });
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 100, width: 200, top: 0, height: 10, right: 300, bottom: 10, x: 100, y: 0, toJSON: () => ({}) });
    const slider = button(target, 'Sticker opacity');
    const pointer = (type: string, x: number, init: MouseEventInit = {}) => new MouseEvent(type, { clientX: x, bubbles: true, ...init });

    slider.dispatchEvent(pointer('pointerdown', 150, { button: 2 }));
    env.runFrames();
    expect(native.callsOf('set_opacity')).toHaveLength(0);

    slider.dispatchEvent(pointer('pointerdown', 150));
    window.dispatchEvent(pointer('pointermove', 199));
    window.dispatchEvent(pointer('pointermove', 500));
    env.runFrames();
    window.dispatchEvent(pointer('pointermove', 100));
    window.dispatchEvent(pointer('pointerup', 100));
    window.dispatchEvent(pointer('pointermove', 250));
    env.runFrames();
    await settle();
    flushSync();
    expect(native.callsOf('set_opacity').map((c) => c.args?.opacity)).toEqual([100, 0]);
    expect(text(target)).toContain('Sticker opacity 0%');
  });
});

describe('HOTKEYS tab', () => {
  it('captures a combination, saves it and shows it', async () => {
    const { target, native } = await render({ ...signedIn, reregister_hotkeys: null });
    await click(button(target, 'HOTKEYS'));
    const cap = target.querySelector<HTMLElement>('[data-field="volume_up"]')!;
    expect(text(cap)).toBe('Ctrl + Shift + ↑');
    await click(cap);
    expect(text(cap)).toBe('PRESS A KEY');
    expect(text(target)).toContain('Press any key combination…');

    const other = button(target, 'CONFIGURE');
    const reached = vi.fn();
    other.addEventListener('keydown', reached);
    for (const key of ['Enter', 'Shift', ' ']) other.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, shiftKey: true }));
    expect(reached).not.toHaveBeenCalled();
    expect(text(cap)).toBe('PRESS A KEY');

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowUp', ctrlKey: true, altKey: true, shiftKey: true }));
    await settle();
    flushSync();
    expect(text(cap)).toBe('Ctrl + Alt + Shift + ↑');
    expect((native.lastArgs('save_settings')?.settings as { hotkeys: { volume_up: string } }).hotkeys.volume_up).toBe('Control+Alt+Shift+ArrowUp');
    expect(native.names()).toContain('reregister_hotkeys');
    other.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(reached).toHaveBeenCalledTimes(1);
  });

  it('marks a key that does not work on its row, on the tab and on the mute row', async () => {
    const grabbed = 'another application has grabbed it';
    const { target } = await render({
      ...signedIn,
      hotkey_status: { toggle_overlay: null, mute: grabbed, back_to_settings: null, volume_up: grabbed, volume_down: null },
    });
    const keysTab = button(target, 'HOTKEYS');
    expect(keysTab.querySelector('.tab-mark')?.getAttribute('aria-label')).toBe('a hotkey is not active');
    const muteRow = target.querySelector<HTMLElement>('.mute')!;
    expect(text(muteRow)).toBe('Sound on KEY NOT ACTIVE F8');
    expect(muteRow.querySelector('.dead')?.getAttribute('title')).toBe(grabbed);

    await click(keysTab);
    const inactive = [...target.querySelectorAll('.row')].filter((r) => r.classList.contains('inactive')).map((r) => text(r));
    expect(inactive).toEqual([`Mute / unmute NOT ACTIVE · ${grabbed} F8`, `Volume up NOT ACTIVE · ${grabbed} Ctrl + Shift + ↑`]);
    expect(text(target)).toContain('A key marked NOT ACTIVE is taken by another app or by the desktop.');
  });

  it('shows no mark while every key works', async () => {
    const { target } = await render(signedIn);
    expect(button(target, 'HOTKEYS').querySelector('.tab-mark')).toBeNull();
    expect(text(target.querySelector('.mute'))).toBe('Sound on F8');
  });

  it('asks before saving a key another program holds', async () => {
    const { target, native } = await render({
      ...signedIn,
      reregister_hotkeys: null,
      try_hotkey: (a: Record<string, unknown>) => (a.accelerator === 'F7' ? new Rejection('another application has grabbed it') : null),
    });
    await click(button(target, 'HOTKEYS'));
    const cap = target.querySelector<HTMLElement>('[data-field="volume_up"]')!;
    await click(cap);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F7' }));
    await settle();
    flushSync();
    expect(native.names()).not.toContain('save_settings');
    expect(text(target)).toContain('F7 is already claimed by another app (another application has grabbed it), so it would not work.');
    expect(text(cap)).toBe('F7');

    // Another key is tried in its place; a free one is saved at once.
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F6' }));
    await settle();
    flushSync();
    expect(native.callsOf('try_hotkey').map((c) => c.args?.accelerator)).toEqual(['F7', 'F6']);
    expect(text(cap)).toBe('F6');
    expect(native.lastArgs('save_settings')).toMatchObject({ settings: { hotkeys: { volume_up: 'F6' } } });

    // Asked again, the user keeps the claimed key.
    await click(cap);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F7' }));
    await settle();
    flushSync();
    await click(button(target, 'SAVE ANYWAY'));
    expect(text(cap)).toBe('F7');
    expect(native.lastArgs('save_settings')).toMatchObject({ settings: { hotkeys: { volume_up: 'F7' } } });
    expect(native.callsOf('hotkey_capture').at(-1)?.args).toEqual({ active: false });
  });

  it('never swaps an action onto a key that does not work', async () => {
    const grabbed = 'another application has grabbed it';
    const cases: [string, Record<string, Answer>][] = [
      ['known from the status', { hotkey_status: { toggle_overlay: null, mute: grabbed, back_to_settings: null, volume_up: null, volume_down: null } }],
      ['found by trying it', { try_hotkey: (a: Record<string, unknown>) => (a.accelerator === 'F8' ? new Rejection(grabbed) : null) }],
    ];
    for (const [how, answers] of cases) {
      const { target, native } = await render({ ...signedIn, reregister_hotkeys: null, ...answers });
      await click(button(target, 'HOTKEYS'));
      const cap = target.querySelector<HTMLElement>('[data-field="mute"]')!;
      await click(cap);
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'F9' }));
      await settle();
      flushSync();
      expect(native.names(), how).not.toContain('save_settings');
      expect(text(cap), how).toBe('PICK ANOTHER KEY');
      expect(text(target), how).toContain(`F9 is the key of “Overlay on / off”, which cannot take F8 in exchange (${grabbed}). Press another key.`);
      expect(text(target.querySelector('[data-field="toggle_overlay"]')), how).toBe('F9');
      if (app) unmount(app);
      app = null;
      document.body.innerHTML = '';
    }
  });

  it('keeps the hotkeys aside from the first click on a cap until the capture ends, however it ends', async () => {
    const { target, native } = await render(signedIn);
    await click(button(target, 'HOTKEYS'));
    const cap = target.querySelector<HTMLElement>('[data-field="mute"]')!;
    const captures = () => native.callsOf('hotkey_capture').map((c) => c.args?.active);
    const ends: [string, () => void][] = [
      ['Escape', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
      ['CANCEL', () => button(target, 'CANCEL').click()],
      ['a second click', () => cap.click()],
      ['the window losing the focus', () => window.dispatchEvent(new FocusEvent('blur'))],
      ['the tab changing', () => button(target, 'CONFIGURE').click()],
    ];
    for (const [how, end] of ends) {
      native.calls = [];
      if (!target.querySelector('[data-field="mute"]')) await click(button(target, 'HOTKEYS'));
      await click(target.querySelector<HTMLElement>('[data-field="mute"]')!);
      expect(captures(), how).toEqual([true]);
      end();
      await settle();
      flushSync();
      expect(captures(), how).toEqual([true, false]);
      expect(text(target), how).not.toContain('PRESS A KEY');
    }
  });

  it('Escape ends the capture without a change', async () => {
    const { target, native } = await render(signedIn);
    await click(button(target, 'HOTKEYS'));
    const cap = target.querySelector<HTMLElement>('[data-field="mute"]')!;
    await click(cap);
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(text(cap)).toBe('F8');
    expect(native.names()).not.toContain('save_settings');
  });
});

describe('update toast', () => {
  it('offers the update and names the running version when it fails', async () => {
    const { target } = await render({ check_for_update: { version: '2.1.0', notes: '' }, track_event: null, install_update: new Rejection('x') });
    expect(text(target)).toContain('Update available — v2.1.0');
    expect(text(target)).toContain('Installs in seconds and reopens right where you left off — no re-download, ever again.');
    await click(button(target, 'UPDATE NOW'));
    expect(text(target)).toContain('The update couldn’t download');
    expect(text(target)).toContain('Nothing changed — you’re still on v2.0.9. We’ll try again next launch.');
  });

  it('offers no download to an installation that cannot replace itself', async () => {
    const { target, native } = await render({ check_for_update: { version: '2.1.0', notes: 'n', installable: false }, track_event: null });
    expect(text(target)).toContain('Update available — v2.1.0');
    expect(text(target)).toContain('your system’s package manager updates it');
    expect(() => button(target, 'UPDATE NOW')).toThrow();
    await click(button(target, 'GOT IT'));
    expect(text(target)).not.toContain('Update available');
    expect(native.names()).not.toContain('install_update');
  });
});

describe('settings that cannot be written', () => {
  it('says so when asked at start and when told later, until they are written again', async () => {
    const { target, native } = await render({ ...signedIn, settings_kept: false });
    expect(text(target)).toContain('Settings won’t be kept');
    native.emit('settings-kept', true);
    flushSync();
    expect(text(target)).not.toContain('Settings won’t be kept');
    native.emit('settings-kept', false);
    flushSync();
    expect(text(target)).toContain('Settings won’t be kept');
    await click(button(target, 'Dismiss'));
    expect(text(target)).not.toContain('Settings won’t be kept');
  });
});
