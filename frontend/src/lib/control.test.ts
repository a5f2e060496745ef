import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlPage } from './control.svelte';
import { defaultSettings, deferred, FakeEnv, FakeNative, Rejection, settle, type Answer } from '../test/fakes';
import type { Settings } from './types';

let errors: unknown[][];
beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});
afterEach(() => vi.restoreAllMocks());

const logged = (text: string) => errors.some((e) => e[0] === text);

function setup(answers: Record<string, Answer> = {}) {
  const native = new FakeNative(answers);
  const env = new FakeEnv();
  const page = new ControlPage(native, env);
  return { native, env, page };
}

async function started(answers: Record<string, Answer> = {}) {
  const s = setup(answers);
  await s.page.start();
  await settle();
  return s;
}

const bootstrapInfo = {
  overlayUrl: 'https://overlay.example/u/1',
  zorbelUrl: 'https://z.example',
  displayName: 'Streamer',
  userId: 'u1',
  internalUserId: '',
  picture: '',
  refreshedJws: '',
  sessionSaved: null,
};

// A native side that keeps one settings record, as the real one does.
function statefulSettings(initial: Settings = defaultSettings()) {
  let stored = structuredClone(initial);
  return {
    answers: {
      load_settings: () => structuredClone(stored),
      save_settings: (a: Record<string, unknown>) => void (stored = structuredClone(a.settings as Settings)),
      set_volume: (a: Record<string, unknown>) => void (stored.volume = a.volume as number),
      set_opacity: (a: Record<string, unknown>) => void (stored.opacity = a.opacity as number),
      confirm_overlay: (a: Record<string, unknown>) => {
        stored.url = a.url as string;
        stored.monitor_index = a.monitorIndex as number;
      },
      track_startup_events: () => void (stored.installed_tracked = true),
    },
    stored: () => stored,
  };
}

describe('start-up', () => {
  it('loads everything in order and restores a stored session', async () => {
    const { native, page, env } = await started({ session_token: 'jws', bootstrap: bootstrapInfo, set_analytics_identity: null });
    const order = native.names().filter((n) => !['plugin:app|version', 'app_env'].includes(n));
    expect(order).toEqual([
      'plugin:event|listen',
      'plugin:event|listen',
      'load_settings',
      'plugin:event|listen',
      'settings_kept',
      'hotkey_status',
      'list_monitors',
      'get_autostart',
      'overlay_shown',
      'session_token',
      'bootstrap',
      'set_analytics_identity',
      'get_config',
      'track_startup_events',
    ]);
    expect(native.names().slice(0, 2)).toEqual(['plugin:app|version', 'app_env']);
    expect(page.signedIn).toBe(true);
    expect(page.sessionOnly).toBe(false);
    expect(native.callsOf('track_event')).toEqual([]);
    expect(native.lastArgs('set_analytics_identity')).toEqual({ userId: 'u1', userName: 'Streamer', internalUserId: null });
    expect(env.focusHandlers).toHaveLength(1);
    expect(env.periods).toEqual([2000]);
    expect(page.versionLabel).toBe('v2.0.9');
  });

  it('stays signed out without a token and skips bootstrap', async () => {
    for (const token of [null, '']) {
      const { native, page } = await started({ session_token: token });
      expect(native.names()).not.toContain('bootstrap');
      expect(page.signedIn).toBe(false);
    }
  });

  it('shows the signed-out view until bootstrap answers', async () => {
    const boot = deferred();
    const { page } = setup({ session_token: 'jws', bootstrap: () => boot.promise, set_analytics_identity: null });
    const done = page.start();
    await settle();
    expect(page.signedIn).toBe(false);
    boot.resolve(bootstrapInfo);
    await done;
    expect(page.signedIn).toBe(true);
    expect(page.overlayUrl).toBe(bootstrapInfo.overlayUrl);
  });

  it('goes on past failed steps with fall-backs', async () => {
    const fail = () => new Rejection('boom');
    const { page, native } = await started({
      'plugin:app|version': fail,
      app_env: fail,
      load_settings: fail,
      list_monitors: fail,
      session_token: fail,
      get_config: fail,
      track_startup_events: fail,
    });
    expect(page.versionLabel).toBe('v0.0.0 · DEV');
    expect(page.settings).toBeNull();
    for (const line of ['load_settings failed:', 'list_monitors failed:', 'session_token failed:', 'get_config failed:', 'analytics: track_startup_events failed:']) {
      expect(logged(line), line).toBe(true);
    }
    expect(native.names()).toContain('plugin:event|listen');
  });

  it('takes the fields of the settings record, with defaults for the optional ones', async () => {
    const s: Settings = { ...defaultSettings(), monitor_index: 1, muted: true, opacity: 70, volume: 30 };
    const { page } = await started({ load_settings: s, list_monitors: [] });
    expect([page.monitorIndex, page.opacity, page.volume, page.muted]).toEqual([1, 70, 30, true]);
    const partial = { url: '', monitor_index: 0, muted: false, hotkeys: defaultSettings().hotkeys };
    const second = await started({ load_settings: partial });
    expect([second.page.opacity, second.page.volume]).toEqual([100, 100]);
  });

  it('tears down the subscription, the focus listener and the poll', async () => {
    const { page, native, env } = await started();
    page.stop();
    expect(native.listening('hotkey-action')).toBe(false);
    expect(env.focusHandlers).toHaveLength(0);
    expect(env.ticks).toHaveLength(0);
  });
});

describe('growWindow', () => {
  it.each([
    [823, []],
    [822, []],
    [700, [123]],
  ])('from an inner height of %d asks for %o', async (height, deltas) => {
    const { page, native, env } = setup();
    env.height = height;
    await page.growWindow();
    expect(native.callsOf('grow_window').map((c) => c.args?.delta)).toEqual(deltas.length ? [deltas[0], deltas[0], deltas[0], deltas[0], deltas[0]] : []);
  });

  it('stops once the window is tall enough, waiting 140 ms between passes', async () => {
    const { page, native, env } = setup({ grow_window: () => void (env.height += 100) });
    env.height = 650;
    await page.growWindow();
    expect(native.callsOf('grow_window').map((c) => c.args?.delta)).toEqual([173, 73]);
    expect(env.sleeps).toEqual([140, 140]);
  });

  it('ends at the first failure', async () => {
    const { page, native, env } = setup({ grow_window: new Rejection('no control window') });
    env.height = 500;
    await page.growWindow();
    expect(native.callsOf('grow_window')).toHaveLength(1);
    expect(logged('grow_window failed:')).toBe(true);
  });
});

describe('monitor refresh', () => {
  const two = [
    { index: 0, label: 'A', width: 1920, height: 1080, primary: false },
    { index: 1, label: 'B', width: 2560, height: 1440, primary: true },
  ];

  it('uses only the later of two overlapping answers', async () => {
    const first = deferred();
    const second = deferred();
    const queue = [first, second];
    const { page } = setup({ list_monitors: () => queue.shift()!.promise });
    const a = page.refreshMonitors();
    const b = page.refreshMonitors();
    second.resolve(two);
    await b;
    first.resolve([two[0]]);
    await a;
    expect(page.monitors).toEqual(two);
  });

  it('replaces a vanished monitor by the primary one, or the first, and saves it', async () => {
    const withPrimary = await started({ load_settings: { ...defaultSettings(), monitor_index: 5 }, list_monitors: two });
    expect(withPrimary.page.monitorIndex).toBe(1);
    expect((withPrimary.native.lastArgs('save_settings')?.settings as Settings).monitor_index).toBe(1);

    const noPrimary = await started({
      load_settings: { ...defaultSettings(), monitor_index: 5 },
      list_monitors: two.map((m) => ({ ...m, primary: false })),
    });
    expect(noPrimary.page.monitorIndex).toBe(0);
  });

  it('ignores an answer equal to the last one, even for the chosen monitor', async () => {
    const { page, native } = await started({ list_monitors: two, load_settings: { ...defaultSettings(), monitor_index: 1 } });
    const shown = page.monitors;
    page.monitorIndex = 7; // not a listed monitor
    await page.refreshMonitors();
    expect(page.monitors).toBe(shown);
    expect(page.monitorIndex).toBe(7);
    expect(native.callsOf('save_settings')).toHaveLength(0);
  });

  it('polls only while visible and the overlay is off; focus refreshes either way', async () => {
    const { page, native, env } = await started();
    const count = () => native.callsOf('list_monitors').length;
    let before = count();
    env.tick();
    await settle();
    expect(count()).toBe(before + 1);

    env.isVisible = false;
    before = count();
    env.tick();
    env.isVisible = true;
    page.overlayShown = true;
    env.tick();
    await settle();
    expect(count()).toBe(before);

    const shownBefore = native.callsOf('overlay_shown').length;
    env.focus();
    await settle();
    expect(count()).toBe(before + 1);
    expect(native.callsOf('overlay_shown').length).toBe(shownBefore + 1);
    page.startPoll();
    expect(env.ticks).toHaveLength(1);
  });
});

describe('hotkey actions', () => {
  it('keeps those that come during start-up and carries them out in order once the page has its state', async () => {
    const settings = deferred();
    const boot = deferred();
    const { page, native } = setup({
      load_settings: () => settings.promise,
      session_token: 'jws',
      bootstrap: () => boot.promise,
      set_analytics_identity: null,
      toggle_overlay: null,
      toggle_mute: true,
      nudge_volume: 95,
    });
    const done = page.start();
    await settle();
    for (const action of ['ToggleOverlay', 'Mute', 'VolumeDown']) native.emit('hotkey-action', action);
    await settle();
    const acted = () => native.names().filter((n) => ['toggle_overlay', 'toggle_mute', 'nudge_volume'].includes(n));
    expect(acted()).toEqual([]);
    settings.resolve(defaultSettings());
    await settle();
    // Carried out while a slow service still holds the session restore back.
    expect(acted()).toEqual(['toggle_overlay', 'toggle_mute', 'nudge_volume']);
    expect([page.signedIn, page.muted, page.volume]).toEqual([false, true, 95]);
    // From then on an action is carried out as it comes.
    native.emit('hotkey-action', 'Mute');
    await settle();
    expect(acted()).toEqual(['toggle_overlay', 'toggle_mute', 'nudge_volume', 'toggle_mute']);
    boot.resolve(bootstrapInfo);
    await done;
    expect(page.signedIn).toBe(true);
  });

  it.each([
    ['ToggleOverlay', 'toggle_overlay', undefined, true],
    ['BackToSettings', 'back_to_settings', undefined, true],
    ['Mute', 'toggle_mute', undefined, false],
    ['VolumeUp', 'nudge_volume', { delta: 5 }, false],
    ['VolumeDown', 'nudge_volume', { delta: -5 }, false],
  ])('%s invokes %s', async (action, cmd, args, refreshes) => {
    const { native, page } = await started({ toggle_overlay: null, back_to_settings: null, toggle_mute: true, nudge_volume: 35, overlay_shown: () => action === 'ToggleOverlay' });
    native.calls = [];
    native.emit('hotkey-action', action);
    await settle();
    expect(native.calls[0]).toEqual(args ? { cmd, args } : { cmd });
    expect(native.names().includes('overlay_shown')).toBe(refreshes);
    if (action === 'ToggleOverlay') expect(page.overlayShown).toBe(true);
    if (action === 'Mute') expect(page.muted).toBe(true);
    if (action.startsWith('Volume')) expect(page.volume).toBe(35); // the native answer, not 100 ± 5
  });

  it('says why a ToggleOverlay was refused where ENABLE does, until one succeeds', async () => {
    const refusal = 'No compositing manager runs, so the overlay would black out the monitor.';
    const answers: unknown[] = [new Rejection(refusal), null];
    const { native, page } = await started({ toggle_overlay: () => answers.shift() });
    native.emit('hotkey-action', 'ToggleOverlay');
    await settle();
    expect(page.overlayError).toBe(refusal);
    native.emit('hotkey-action', 'ToggleOverlay');
    await settle();
    expect(page.overlayError).toBe('');
  });

  it('ignores unknown actions and refreshes after a failure', async () => {
    const { native } = await started({ toggle_mute: new Rejection('settings lock poisoned') });
    native.calls = [];
    native.emit('hotkey-action', 'Dance');
    await settle();
    expect(native.calls).toEqual([]);
    native.emit('hotkey-action', 'Mute');
    await settle();
    expect(native.names()).toEqual(['toggle_mute', 'overlay_shown']);
    expect(errors[0]).toEqual(["hotkey-action 'Mute' failed:", 'settings lock poisoned']);
  });
});

describe('the settings record sent back', () => {
  it('keeps every change made through other commands', async () => {
    const native = statefulSettings();
    const { page, env } = await started({
      ...native.answers,
      list_monitors: [
        { index: 0, label: 'A', width: 1, height: 1, primary: true },
        { index: 1, label: 'B', width: 1, height: 1, primary: false },
      ],
      session_token: 'jws',
      bootstrap: bootstrapInfo,
      set_analytics_identity: null,
      track_event: null,
    });
    page.sendVolume(40);
    env.runFrames();
    await page.toggleOverlayButton();
    await page.pickMonitor(1);
    await settle();
    expect(native.stored()).toMatchObject({ volume: 40, monitor_index: 1, url: bootstrapInfo.overlayUrl, installed_tracked: true, device_id: 'dev-1' });
  });

  it('sends a drag value still waiting for its frame before reading the record', async () => {
    const native = statefulSettings();
    const { page } = await started(native.answers);
    page.sendOpacity(55);
    await page.pickMonitor(0);
    expect(native.stored().opacity).toBe(55);
  });

  it('does not lose one of two quick changes', async () => {
    const native = statefulSettings();
    const { page } = await started({ ...native.answers, reregister_hotkeys: null });
    await Promise.all([page.rebind('mute', 'M'), page.rebind('toggle_overlay', 'Control+T')]);
    expect(native.stored().hotkeys).toMatchObject({ mute: 'M', toggle_overlay: 'Control+T' });
  });

  it('changes only the page when no settings were loaded', async () => {
    const { page, native } = await started({ load_settings: new Rejection('x'), reregister_hotkeys: null });
    await page.pickMonitor(3);
    await page.rebind('mute', 'M');
    expect(page.monitorIndex).toBe(3);
    expect(native.names()).not.toContain('save_settings');
    expect(native.names()).not.toContain('reregister_hotkeys');
  });
});

describe('rebind', () => {
  const row = (page: ControlPage, field: string) => page.hotkeyRows.find((r) => r.field === field);

  it('saves, registers again, then shows which keys work', async () => {
    const { page, native } = await started({
      reregister_hotkeys: new Rejection('some hotkeys failed to register: F7 (`F7` cannot be registered: another application has grabbed it)'),
      hotkey_status: { toggle_overlay: null, mute: 'another application has grabbed it', back_to_settings: null, volume_up: null, volume_down: null },
    });
    native.calls = [];
    await page.rebind('mute', 'F7');
    expect(native.names()).toEqual(['load_settings', 'save_settings', 'reregister_hotkeys', 'hotkey_status']);
    expect((native.lastArgs('save_settings')?.settings as Settings).hotkeys.mute).toBe('F7');
    expect(row(page, 'mute')).toMatchObject({ acc: 'F7', problem: 'another application has grabbed it' });
    expect(row(page, 'toggle_overlay')).toMatchObject({ acc: 'F9', problem: null });
  });

  it('gives a key another action holds to this row, and this row\'s key to that action', async () => {
    const native = statefulSettings();
    const { page } = await started({ ...native.answers, reregister_hotkeys: null });
    await page.rebind('toggle_overlay', 'F8');
    expect(native.stored().hotkeys).toMatchObject({ toggle_overlay: 'F8', mute: 'F9' });
    expect(page.hotkeyRows.map((r) => r.acc)).toEqual(['F8', 'F9', 'Control+Shift+ArrowUp', 'Control+Shift+ArrowDown', 'F11']);
  });

  it('does not register again when the save failed, but shows the new key', async () => {
    const { page, native } = await started({ save_settings: new Rejection('disk full'), reregister_hotkeys: null });
    await page.rebind('mute', 'M');
    expect(native.names()).not.toContain('reregister_hotkeys');
    expect(logged('save_settings failed:')).toBe(true);
    expect(page.muteKey).toBe('M');
  });
});

describe('overlay button', () => {
  it('ENABLE confirms with the overlay URL and monitor, then reports', async () => {
    const { page, native } = await started({ session_token: 'jws', bootstrap: bootstrapInfo, set_analytics_identity: null, confirm_overlay: null, track_event: null });
    page.opacity = 80;
    await page.toggleOverlayButton();
    expect(native.lastArgs('confirm_overlay')).toEqual({ url: bootstrapInfo.overlayUrl, monitorIndex: 0 });
    expect(page.overlayShown).toBe(true);
    expect(native.lastArgs('track_event')).toEqual({ name: 'overlay_started', props: { opacity: 80, viaLogin: true } });
  });

  it('a failed confirm asks the native side and reports nothing', async () => {
    const { page, native } = await started({ confirm_overlay: new Rejection('no control window'), overlay_shown: true, track_event: null });
    page.overlayShown = false;
    native.calls = [];
    await page.toggleOverlayButton();
    expect(native.names()).toEqual(['confirm_overlay', 'overlay_shown']);
    expect(page.overlayShown).toBe(true);
  });

  it('a refused ENABLE shows why until the next try succeeds', async () => {
    const { page, native } = await started({ confirm_overlay: new Rejection('the overlay needs a compositing manager'), overlay_shown: false, track_event: null });
    await page.toggleOverlayButton();
    expect(page.overlayError).toBe('the overlay needs a compositing manager');
    expect(page.overlayShown).toBe(false);
    native.answers.confirm_overlay = null;
    await page.toggleOverlayButton();
    expect(page.overlayError).toBe('');
    expect(page.overlayShown).toBe(true);
  });

  it('an overlay the native side turned off shows off, with its reason, until the next ENABLE', async () => {
    const { page, native } = await started({ confirm_overlay: null, overlay_shown: true, track_event: null });
    await page.toggleOverlayButton();
    expect(page.overlayShown).toBe(true);
    native.emit('overlay-stopped', { reason: 'crashed', message: 'The overlay page kept failing.' });
    expect(page.overlayShown).toBe(false);
    expect(page.overlayError).toBe('The overlay page kept failing.');
    await page.toggleOverlayButton();
    expect(page.overlayError).toBe('');
    page.stop();
    expect(native.listening('overlay-stopped')).toBe(false);
  });

  it('DISABLE toggles off, or refreshes when that fails', async () => {
    const ok = await started({ toggle_overlay: null });
    ok.page.overlayShown = true;
    await ok.page.toggleOverlayButton();
    expect(ok.page.overlayShown).toBe(false);

    const bad = await started({ toggle_overlay: new Rejection('x'), overlay_shown: () => true });
    bad.page.overlayShown = true;
    bad.native.calls = [];
    await bad.page.toggleOverlayButton();
    expect(bad.native.names()).toEqual(['toggle_overlay', 'overlay_shown']);
    expect(bad.page.overlayShown).toBe(true);
  });
});

describe('sliders and mute', () => {
  it('sends at most one command per frame, with the latest value', async () => {
    const { page, native, env } = await started({ set_opacity: null, set_volume: null });
    native.calls = [];
    for (const v of [10, 20, 30]) page.sendOpacity(v);
    page.sendVolume(5);
    expect(native.calls).toEqual([]);
    env.runFrames();
    page.sendOpacity(31);
    env.runFrames();
    expect(native.calls).toEqual([
      { cmd: 'set_opacity', args: { opacity: 30 } },
      { cmd: 'set_volume', args: { volume: 5 } },
      { cmd: 'set_opacity', args: { opacity: 31 } },
    ]);
  });

  it('takes the muted state that toggle_mute answers, and keeps it on failure', async () => {
    const { page } = await started({ toggle_mute: true });
    await page.toggleMute();
    expect(page.muted).toBe(true);
    const bad = await started({ toggle_mute: new Rejection('x') });
    await bad.page.toggleMute();
    expect(bad.page.muted).toBe(false);
  });
});

describe('sign-in', () => {
  const ok = { session_token: null, set_analytics_identity: null, track_event: null, logout: null };

  it.each([
    ['OAuth timeout: no callback received within 180 seconds', 'timeout', 'oauth_timeout'],
    ['timed out reading the OAuth callback request', 'local', 'loopback_failed'],
    ['weird', 'exchange', 'unknown'],
  ])('a failure %j shows %s and reports %s', async (error, reason, code) => {
    const { page, native } = await started({ ...ok, start_login: new Rejection(error) });
    await page.startLogin();
    expect([page.phase, page.errReason]).toEqual(['error', reason]);
    expect(native.lastArgs('track_event')).toEqual({ name: 'login_failed', props: { reason: code } });
    expect(logged('start_login failed:')).toBe(true);
  });

  it.each([
    [{ sessionSaved: false, keychainError: 'no_access' }, true, false, { session_saved: true }],
    [{ sessionSaved: false, keychainError: null }, null, true, { session_saved: false }],
    [{ sessionSaved: false, keychainError: 'no_access' }, false, true, { session_saved: false, keychain_error: 'no_access' }],
    [{ sessionSaved: true }, null, false, { session_saved: true }],
  ])('login %o with bootstrap sessionSaved %s: notice %s, props %o', async (login, bootSaved, notice, props) => {
    const { page, native } = await started({ ...ok, start_login: login, bootstrap: { ...bootstrapInfo, sessionSaved: bootSaved } });
    await page.startLogin();
    expect(page.signedIn).toBe(true);
    expect(page.phase).toBe('idle');
    expect(page.sessionOnly).toBe(notice);
    expect(native.lastArgs('track_event')).toEqual({ name: 'login_succeeded', props });
  });

  it('a failed bootstrap after sign-in shows the hand-shake card', async () => {
    const { page, native } = await started({ ...ok, start_login: { sessionSaved: true }, bootstrap: new Rejection('bootstrap returned 500') });
    await page.startLogin();
    expect([page.signedIn, page.phase, page.errReason]).toEqual([false, 'error', 'exchange']);
    expect(native.lastArgs('track_event')).toEqual({ name: 'login_failed', props: { reason: 'bootstrap_failed' } });
  });

  it('ignores the answers of a cancelled or overtaken attempt', async () => {
    const first = deferred();
    const second = deferred();
    const queue = [first, second];
    const { page, native } = await started({ ...ok, start_login: () => queue.shift()!.promise, bootstrap: bootstrapInfo });
    const a = page.startLogin();
    const b = page.startLogin(); // REOPEN BROWSER
    page.cancelLogin();
    first.reject('cancelled by user');
    second.resolve({ sessionSaved: true });
    await Promise.all([a, b]);
    expect([page.phase, page.signedIn]).toEqual(['idle', false]);
    expect(native.names()).not.toContain('bootstrap');
    expect(logged('start_login failed:')).toBe(false);
  });

  it('sign-out overtakes a bootstrap under way and clears the user', async () => {
    const boot = deferred();
    const { page } = await started({ ...ok, start_login: { sessionSaved: true }, bootstrap: () => boot.promise });
    const login = page.startLogin();
    await settle();
    await page.signOut();
    boot.resolve(bootstrapInfo);
    await login;
    expect([page.signedIn, page.phase, page.displayName]).toEqual([false, 'idle', '']);
  });

  it('signing out keeps the overlay state and goes on after a failed logout', async () => {
    const { page } = await started({ ...ok, session_token: 'jws', bootstrap: bootstrapInfo, logout: new Rejection('x') });
    page.overlayShown = true;
    page.sessionOnly = true;
    await page.signOut();
    expect([page.signedIn, page.sessionOnly, page.overlayUrl, page.overlayShown]).toEqual([false, false, '', true]);
    expect(logged('logout failed:')).toBe(true);
  });

  it('sends an empty display name as null and keeps the sign-in when analytics fails', async () => {
    const { page, native } = await started({
      ...ok,
      start_login: { sessionSaved: true },
      bootstrap: { ...bootstrapInfo, displayName: '', internalUserId: 'i9' },
      set_analytics_identity: new Rejection('x'),
    });
    await page.startLogin();
    expect(native.lastArgs('set_analytics_identity')).toEqual({ userId: 'u1', userName: null, internalUserId: 'i9' });
    expect(page.signedIn).toBe(true);
    expect(native.callsOf('track_event')).toEqual([]);
    expect(logged('analytics: identity/login_succeeded failed:')).toBe(true);
  });
});

describe('SYSTEM tab and links', () => {
  it('shows what get_autostart reports after a switch', async () => {
    let enabled = false;
    const { page, native } = await started({
      set_autostart: (a: Record<string, unknown>) => void (enabled = a.enabled as boolean),
      get_autostart: () => enabled,
    });
    await page.toggleStartup();
    expect(native.lastArgs('set_autostart')).toEqual({ enabled: true });
    expect(page.autostart).toBe(true);
  });

  it('keeps the old box when get_autostart then fails', async () => {
    const { page, native } = await started({ set_autostart: null });
    native.answers.get_autostart = new Rejection('x');
    await page.toggleStartup();
    expect(page.autostart).toBe(false);
  });

  it('opens links only with an address', async () => {
    const { page, native } = setup({ 'plugin:opener|open_url': null });
    await page.openLink('discord');
    await page.openLink('site');
    await page.loadConfig();
    await page.openLink('discord');
    await page.openLink('dashboard');
    expect(native.callsOf('plugin:opener|open_url').map((c) => c.args?.url)).toEqual([
      'https://korvane.com',
      'https://discord.example/x',
      'https://dash.example/',
    ]);
  });
});

describe('hotkey status', () => {
  const status = (mute: string | null) => ({ toggle_overlay: null, mute, back_to_settings: null, volume_up: null, volume_down: null });

  it('keeps the newest answer when an older one comes late', async () => {
    const first = deferred();
    const answers = [status(null), first.promise, status(null)];  // the first one for the start
    const { page } = await started({ hotkey_status: () => answers.shift() });
    const early = page.refreshHotkeyStatus();
    await page.refreshHotkeyStatus();
    first.resolve(status('held elsewhere'));
    await early;
    expect(page.hotkeyRows.find((r) => r.field === 'mute')?.problem).toBeNull();
  });

  it('logs an answer that is no status record and keeps what it had', async () => {
    const answers: unknown[] = [status('held elsewhere'), 'nonsense'];
    const { page } = await started({ hotkey_status: () => answers.shift() });
    await page.refreshHotkeyStatus();
    expect(logged('hotkey_status failed:')).toBe(true);
    expect(page.hotkeyRows.find((r) => r.field === 'mute')?.problem).toBe('held elsewhere');
  });
});

describe('key capture', () => {
  const captures = (native: FakeNative) => native.callsOf('hotkey_capture').map((c) => c.args?.active);

  it('keeps the hotkeys aside while capturing, and asks which keys work after it', async () => {
    const { page, native, env } = await started();
    native.calls = [];
    page.captureHotkeys(true);
    env.tick();
    env.tick();
    await settle();
    expect(captures(native)).toEqual([true, true, true]);
    expect(env.periods).toContain(3000);

    page.captureHotkeys(false);
    env.tick();
    await settle();
    expect(captures(native)).toEqual([true, true, true, false]);
    expect(native.names().at(-1)).toBe('hotkey_status');
  });

  it('stops renewing when the page goes away', async () => {
    const { page, native, env } = await started();
    page.captureHotkeys(true);
    page.stop();
    native.calls = [];
    env.tick();
    await settle();
    expect(captures(native)).toEqual([]);
  });
});
