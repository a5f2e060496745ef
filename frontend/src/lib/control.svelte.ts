// The control page's state and every operation behind its views. The page keeps nothing of its
// own: each value comes from the native side and goes back there through a command.
import type { Native, UnlistenFn } from './native';
import type { PageEnv } from './page-env';
import type { BootstrapInfo, DesktopConfig, HotkeyField, HotkeyStatus, LoginResult, MonitorEntry, Settings } from './types';
import { bindKey, displayAccelerator } from './accelerator';
import { classifyLoginError, reasonForCode, type ErrReason } from './signin';
import { displayLabel, SITE_URL, statusDetail, versionLabel } from './labels';
import { UpdateModel } from './update.svelte';

export type Phase = 'idle' | 'busy' | 'error';
export type Tab = 'configure' | 'keys' | 'system';
export type LinkKind = 'discord' | 'dashboard' | 'site';

export interface HotkeyRow {
  field: HotkeyField;
  label: string;
  ico: 'power' | 'muted' | 'vol' | 'arrows' | 'window';
  acc: string;
  // Why the binding does not work (another program holds the key), or null.
  problem: string | null;
}

// What a key pressed while capturing gives: save it, refuse it (why, and the capture goes on), or
// ask first because another program holds it (why).
export type KeyCheck = { ok: true } | { refuse: string } | { taken: string };

const ROWS: Omit<HotkeyRow, 'acc' | 'problem'>[] = [
  { field: 'toggle_overlay', label: 'Overlay on / off', ico: 'power' },
  { field: 'mute', label: 'Mute / unmute', ico: 'muted' },
  { field: 'volume_up', label: 'Volume up', ico: 'vol' },
  { field: 'volume_down', label: 'Volume down', ico: 'arrows' },
  { field: 'back_to_settings', label: 'Show controls', ico: 'window' },
];

const TARGET_HEIGHT = 823;
const GROW_PASSES = 5;
const GROW_SETTLE_MS = 140;
const POLL_MS = 2000;
// While a key cap captures, the native side keeps its own hotkeys aside for a few seconds after
// each word from the page; the page renews that well within the time.
const CAPTURE_RENEW_MS = 3000;

function asHotkeyStatus(value: unknown): HotkeyStatus {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new Error('hotkey_status answered no status record');
  }
  const out: HotkeyStatus = {};
  for (const { field } of ROWS) {
    const v = (value as Record<string, unknown>)[field];
    out[field] = typeof v === 'string' ? v : null;
  }
  return out;
}

// `load_settings` answers the record; accept it also as its JSON text.
function asSettings(value: unknown): Settings {
  const record = typeof value === 'string' ? JSON.parse(value) : value;
  if (typeof record !== 'object' || record === null || typeof (record as Settings).hotkeys !== 'object') {
    throw new Error('load_settings answered no settings record');
  }
  return record as Settings;
}

export class ControlPage {
  signedIn = $state(false);
  phase = $state<Phase>('idle');
  errReason = $state<ErrReason>('');
  sessionOnly = $state(false);
  // Settings cannot be written (a read-only settings folder): changes last until the program ends.
  settingsUnkept = $state(false);
  displayName = $state('');
  avatarUrl = $state('');
  overlayUrl = $state('');
  loginAttempt = 0;
  activeTab = $state<Tab>('configure');
  overlayShown = $state(false);
  // Why the last ENABLE was refused (for example no compositing manager), until the next try.
  overlayError = $state('');
  monitors = $state.raw<MonitorEntry[]>([]);
  monitorIndex = $state(0);
  opacity = $state(100);
  volume = $state(100);
  muted = $state(false);
  autostart = $state(false);
  settings = $state.raw<Settings | null>(null);
  hotkeyStatus = $state.raw<HotkeyStatus>({});
  config = $state.raw<DesktopConfig | null>(null);
  appVersion = $state('');
  appEnv = $state('');

  readonly update: UpdateModel;

  versionLabel = $derived(versionLabel(this.appVersion, this.appEnv));
  displayLabel = $derived(displayLabel(this.monitorIndex));
  statusDetail = $derived(statusDetail(this.opacity, this.volume, this.muted));
  toggleKeyLabel = $derived(displayAccelerator(this.settings?.hotkeys.toggle_overlay ?? 'F9'));
  muteKey = $derived(this.settings?.hotkeys.mute ?? 'F8');
  hotkeyRows = $derived<HotkeyRow[]>(
    ROWS.map((r) => ({ ...r, acc: this.settings?.hotkeys[r.field] ?? '', problem: this.hotkeyStatus[r.field] ?? null })),
  );
  // Why the mute key does not work, or null; and whether any hotkey does not (the tab's mark).
  muteKeyProblem = $derived(this.hotkeyStatus.mute ?? null);
  hotkeysTrouble = $derived(ROWS.some((r) => (this.hotkeyStatus[r.field] ?? null) !== null));

  private unlistenHotkeys: UnlistenFn | null = null;
  private unlistenSettingsKept: UnlistenFn | null = null;
  private unlistenStopped: UnlistenFn | null = null;
  // Hotkey actions that came before the page was ready, in order; null once it is.
  private heldActions: unknown[] | null = [];
  private removeFocus: (() => void) | null = null;
  private stopPoll: (() => void) | null = null;
  private monitorRequest = 0;
  private lastMonitorsJson: string | null = null;
  private opacityFramePending = false;
  private volumeFramePending = false;
  private saveQueue: Promise<unknown> = Promise.resolve();
  private statusRequest = 0;
  private stopCaptureHold: (() => void) | null = null;
  private stopped = false;

  constructor(
    private native: Native,
    private env: PageEnv,
  ) {
    this.update = new UpdateModel(native);
  }

  // Runs a command; a rejection is logged under `label` and answered as `failed`.
  private async call<T>(label: string, cmd: string, args?: Record<string, unknown>): Promise<{ ok: true; value: T } | { ok: false }> {
    try {
      return { ok: true, value: await this.native.invoke<T>(cmd, args) };
    } catch (err) {
      console.error(label, err);
      return { ok: false };
    }
  }

  async start(): Promise<void> {
    void this.growWindow();
    this.native.getVersion().then(
      (v) => (this.appVersion = v),
      () => (this.appVersion = '0.0.0'),
    );
    this.native.invoke<string>('app_env').then(
      (v) => (this.appEnv = v),
      () => (this.appEnv = 'DEV'),
    );
    // Listening comes first: a hotkey, tray item or second start during start-up is kept and
    // carried out once the page is ready, rather than lost.
    const listening = this.listenForActions();
    await this.loadSettings();
    await this.watchSettingsKept();
    // Answered once the start-up registration is done; a dead key is marked outside its tab too.
    void this.refreshHotkeyStatus();
    await this.refreshMonitors();
    await this.refreshAutostart();
    await this.refreshOverlayShown();
    // The page has its own state now: what was held is carried out, also while a slow service
    // still restores the session.
    void this.runHeldActions();
    const token = await this.call<string | null>('session_token failed:', 'session_token');
    if (token.ok && typeof token.value === 'string' && token.value !== '') await this.loadBootstrap();
    void this.loadConfig().then(() =>
      this.call('analytics: track_startup_events failed:', 'track_startup_events'),
    );
    await listening;
    if (this.stopped) return;
    this.removeFocus = this.env.onFocus(() => {
      void this.refreshOverlayShown();
      void this.refreshMonitors();
    });
    this.startPoll();
  }

  private async listenForActions(): Promise<void> {
    const subscribe = async <T>(event: string, handler: (payload: T) => void, keep: (u: UnlistenFn) => void) => {
      try {
        const unlisten = await this.native.listen<T>(event, (e) => handler(e.payload));
        if (this.stopped) void unlisten();
        else keep(unlisten);
      } catch (err) {
        console.error(`listen ${event} failed:`, err);
      }
    };
    await Promise.all([
      subscribe<string>('hotkey-action', (a) => this.takeAction(a), (u) => (this.unlistenHotkeys = u)),
      subscribe<unknown>('overlay-stopped', (p) => this.overlayStopped(p), (u) => (this.unlistenStopped = u)),
    ]);
  }

  // The native side turned the overlay off by itself (its page kept failing): the switch shows it
  // off, with the reason in the refusal's place.
  private overlayStopped(payload: unknown): void {
    const message = (payload as { message?: unknown } | null)?.message;
    this.overlayShown = false;
    this.overlayError = typeof message === 'string' ? message : 'The overlay was turned off.';
  }

  // Whether settings reach the file: asked once, then told by the native side as it changes.
  private async watchSettingsKept(): Promise<void> {
    try {
      const unlisten = await this.native.listen<boolean>('settings-kept', (e) => (this.settingsUnkept = e.payload === false));
      if (this.stopped) void unlisten();
      else this.unlistenSettingsKept = unlisten;
    } catch (err) {
      console.error('listen settings-kept failed:', err);
    }
    const kept = await this.call<boolean>('settings_kept failed:', 'settings_kept');
    if (kept.ok) this.settingsUnkept = kept.value === false;
  }

  private takeAction(action: unknown): void {
    if (this.heldActions) this.heldActions.push(action);
    else void this.onHotkeyAction(action);
  }

  // One after another, so they are done in the order they came; any that come meanwhile join the
  // end of the line.
  private async runHeldActions(): Promise<void> {
    const held = this.heldActions ?? [];
    while (held.length > 0 && !this.stopped) await this.onHotkeyAction(held.shift());
    this.heldActions = null;
  }

  stop(): void {
    this.stopped = true;
    if (this.unlistenHotkeys) void this.unlistenHotkeys();
    this.unlistenHotkeys = null;
    if (this.unlistenSettingsKept) void this.unlistenSettingsKept();
    this.unlistenSettingsKept = null;
    if (this.unlistenStopped) void this.unlistenStopped();
    this.unlistenStopped = null;
    this.removeFocus?.();
    this.removeFocus = null;
    this.stopPoll?.();
    this.stopPoll = null;
    this.stopCaptureHold?.();
    this.stopCaptureHold = null;
  }

  startPoll(): void {
    if (this.stopPoll) return;
    this.stopPoll = this.env.every(POLL_MS, () => {
      if (this.env.visible() && !this.overlayShown) void this.refreshMonitors();
    });
  }

  async loadSettings(): Promise<void> {
    const r = await this.call<unknown>('load_settings failed:', 'load_settings');
    if (!r.ok) return;
    let s: Settings;
    try {
      s = asSettings(r.value);
    } catch (err) {
      console.error('load_settings failed:', err);
      return;
    }
    this.settings = s;
    this.monitorIndex = s.monitor_index;
    this.opacity = s.opacity ?? 100;
    this.volume = s.volume ?? 100;
    this.muted = s.muted ?? false;
  }

  async refreshMonitors(): Promise<void> {
    const request = ++this.monitorRequest;
    const r = await this.call<MonitorEntry[]>('list_monitors failed:', 'list_monitors');
    if (!r.ok || request !== this.monitorRequest) return;
    const json = JSON.stringify(r.value);
    if (json === this.lastMonitorsJson) return;
    this.lastMonitorsJson = json;
    const list = Array.isArray(r.value) ? r.value : [];
    this.monitors = list;
    if (list.length > 0 && !list.some((m) => m.index === this.monitorIndex)) {
      const pick = list.find((m) => m.primary) ?? list[0];
      await this.pickMonitor(pick.index);
    }
  }

  async refreshAutostart(): Promise<void> {
    const r = await this.call<boolean>('get_autostart failed:', 'get_autostart');
    if (r.ok) this.autostart = r.value === true;
  }

  async refreshOverlayShown(): Promise<void> {
    const r = await this.call<boolean>('overlay_shown failed:', 'overlay_shown');
    if (r.ok) this.overlayShown = r.value === true;
  }

  async loadConfig(): Promise<void> {
    const r = await this.call<DesktopConfig>('get_config failed:', 'get_config');
    if (r.ok) this.config = r.value;
  }

  async growWindow(): Promise<void> {
    for (let pass = 0; pass < GROW_PASSES; pass++) {
      const shortfall = TARGET_HEIGHT - this.env.innerHeight();
      if (shortfall <= 1) return;
      const r = await this.call('grow_window failed:', 'grow_window', { delta: shortfall });
      if (!r.ok) return;
      await this.env.sleep(GROW_SETTLE_MS);
    }
  }

  async onHotkeyAction(action: unknown): Promise<void> {
    const run = async (cmd: string, args?: Record<string, unknown>) => this.native.invoke<unknown>(cmd, args);
    try {
      switch (action) {
        case 'ToggleOverlay':
          try {
            await run('toggle_overlay');
            this.overlayError = '';
          } catch (err) {
            // Said where ENABLE says it (the native side also tells the desktop).
            this.overlayError = typeof err === 'string' ? err : String(err);
            throw err;
          }
          await this.refreshOverlayShown();
          return;
        case 'Mute':
          this.muted = (await run('toggle_mute')) === true;
          return;
        case 'BackToSettings':
          await run('back_to_settings');
          await this.refreshOverlayShown();
          return;
        case 'VolumeUp':
          this.volume = Number(await run('nudge_volume', { delta: 5 }));
          return;
        case 'VolumeDown':
          this.volume = Number(await run('nudge_volume', { delta: -5 }));
          return;
        default:
          return;
      }
    } catch (err) {
      console.error(`hotkey-action '${String(action)}' failed:`, err);
      await this.refreshOverlayShown();
    }
  }

  async signOut(): Promise<void> {
    await this.call('logout failed:', 'logout');
    this.loginAttempt++;
    this.signedIn = false;
    this.sessionOnly = false;
    this.phase = 'idle';
    this.errReason = '';
    this.displayName = '';
    this.avatarUrl = '';
    this.overlayUrl = '';
  }

  // ---- sign-in ----

  async startLogin(): Promise<void> {
    const attempt = ++this.loginAttempt;
    this.phase = 'busy';
    this.errReason = '';
    let result: LoginResult;
    try {
      result = await this.native.invoke<LoginResult>('start_login');
    } catch (err) {
      if (attempt !== this.loginAttempt) return;
      console.error('start_login failed:', err);
      const code = classifyLoginError(err);
      this.phase = 'error';
      this.errReason = reasonForCode(code);
      await this.trackLoginFailed(code);
      return;
    }
    if (attempt !== this.loginAttempt) return;
    const signedIn = await this.loadBootstrap(result);
    if (attempt !== this.loginAttempt || signedIn) return;
    this.phase = 'error';
    this.errReason = 'exchange';
    await this.trackLoginFailed('bootstrap_failed');
  }

  private async trackLoginFailed(reason: string): Promise<void> {
    await this.call('analytics: login_failed track failed:', 'track_event', { name: 'login_failed', props: { reason } });
  }

  cancelLogin(): void {
    this.loginAttempt++;
    this.phase = 'idle';
    this.errReason = '';
  }

  /** Without a `LoginResult` this is the start-up restore of a stored session. */
  async loadBootstrap(login?: LoginResult): Promise<boolean> {
    const attempt = this.loginAttempt;
    let info: BootstrapInfo;
    try {
      info = await this.native.invoke<BootstrapInfo>('bootstrap');
    } catch (err) {
      console.error('bootstrap failed:', err);
      if (attempt === this.loginAttempt) {
        this.signedIn = false;
        this.displayName = '';
      }
      return false;
    }
    if (attempt !== this.loginAttempt) return false;
    this.signedIn = true;
    this.phase = 'idle';
    const saved = login ? login.sessionSaved === true || info.sessionSaved === true : false;
    if (login) this.sessionOnly = !saved;
    this.errReason = '';
    this.displayName = info.displayName ?? '';
    this.avatarUrl = info.picture || '';
    this.overlayUrl = info.overlayUrl ?? '';
    try {
      await this.native.invoke('set_analytics_identity', {
        userId: info.userId,
        userName: info.displayName ? info.displayName : null,
        internalUserId: info.internalUserId ? info.internalUserId : null,
      });
      if (login) {
        const props: Record<string, unknown> = { session_saved: saved };
        if (!saved && login.keychainError) props.keychain_error = login.keychainError;
        await this.native.invoke('track_event', { name: 'login_succeeded', props });
      }
    } catch (err) {
      console.error('analytics: identity/login_succeeded failed:', err);
    }
    return true;
  }

  // ---- CONFIGURE tab and main button ----

  // `save_settings` replaces the whole native record, so each change is made on a fresh copy of
  // it; the read-change-write steps run one after another so two changes never overwrite each other.
  private saveChange(change: (s: Settings) => Settings): Promise<boolean> {
    const run = async () => {
      this.flushFrames();
      let current: Settings;
      try {
        current = asSettings(await this.native.invoke<unknown>('load_settings'));
      } catch (err) {
        console.error('load_settings failed:', err);
        if (!this.settings) return false;
        current = { ...this.settings, opacity: this.opacity, volume: this.volume, muted: this.muted };
      }
      const record = change(current);
      const r = await this.call('save_settings failed:', 'save_settings', { settings: record });
      return r.ok;
    };
    const done = this.saveQueue.then(run, run);
    this.saveQueue = done;
    return done;
  }

  async pickMonitor(index: number): Promise<void> {
    this.monitorIndex = index;
    if (!this.settings) return;
    this.settings = { ...this.settings, monitor_index: index };
    await this.saveChange((s) => ({ ...s, monitor_index: index }));
  }

  sendOpacity(value: number): void {
    this.opacity = value;
    if (this.opacityFramePending) return;
    this.opacityFramePending = true;
    this.env.requestFrame(() => this.sendOpacityNow());
  }

  sendVolume(value: number): void {
    this.volume = value;
    if (this.volumeFramePending) return;
    this.volumeFramePending = true;
    this.env.requestFrame(() => this.sendVolumeNow());
  }

  private sendOpacityNow(): void {
    if (!this.opacityFramePending) return;
    this.opacityFramePending = false;
    void this.call('set_opacity failed:', 'set_opacity', { opacity: this.opacity });
  }

  private sendVolumeNow(): void {
    if (!this.volumeFramePending) return;
    this.volumeFramePending = false;
    void this.call('set_volume failed:', 'set_volume', { volume: this.volume });
  }

  // A drag value still waiting for its frame goes out before the record is read back.
  private flushFrames(): void {
    this.sendOpacityNow();
    this.sendVolumeNow();
  }

  async toggleMute(): Promise<void> {
    const r = await this.call<boolean>('toggle_mute failed:', 'toggle_mute');
    if (r.ok) this.muted = r.value === true;
  }

  async toggleOverlayButton(): Promise<void> {
    if (this.overlayShown) {
      const r = await this.call('toggle_overlay failed:', 'toggle_overlay');
      if (r.ok) this.overlayShown = false;
      else await this.refreshOverlayShown();
      return;
    }
    this.overlayError = '';
    try {
      await this.native.invoke('confirm_overlay', { url: this.overlayUrl, monitorIndex: this.monitorIndex });
    } catch (err) {
      console.error('confirm_overlay failed:', err);
      this.overlayError = typeof err === 'string' ? err : String(err);
      await this.refreshOverlayShown();
      return;
    }
    this.overlayShown = true;
    await this.call('analytics: overlay_started failed:', 'track_event', {
      name: 'overlay_started',
      props: { opacity: this.opacity, viaLogin: true },
    });
  }

  // ---- HOTKEYS tab ----

  // A key bound to another action swaps with this row's key (see `bindKey`).
  async rebind(field: HotkeyField, acc: string): Promise<void> {
    if (!this.settings) return;
    this.settings = { ...this.settings, hotkeys: bindKey(this.settings.hotkeys, field, acc) };
    const saved = await this.saveChange((s) => ({ ...s, hotkeys: bindKey(s.hotkeys, field, acc) }));
    if (!saved) return;
    await this.call('reregister_hotkeys failed:', 'reregister_hotkeys');
    await this.refreshHotkeyStatus();
  }

  // A key pressed while capturing, tried before anything is saved. A key another action holds
  // swaps with this row's key (`bindKey`), which must never put that action on a key that does
  // not work (or none at all): such a swap is refused. A key another program holds is asked about.
  async checkKey(field: HotkeyField, acc: string): Promise<KeyCheck> {
    const s = this.settings;
    if (!s) return { ok: true };
    const mine = s.hotkeys[field];
    const next = bindKey(s.hotkeys, field, acc);
    for (const other of ROWS) {
      if (other.field === field || next[other.field] === s.hotkeys[other.field]) continue;
      const owner = `${displayAccelerator(acc)} is the key of “${other.label}”`;
      if (mine === '' || mine.toLowerCase() === 'none') return { refuse: `${owner}, which would be left without one. Press another key.` };
      const dead = this.hotkeyStatus[field] ?? (await this.tryKey(mine));
      if (dead !== null) {
        return { refuse: `${owner}, which cannot take ${displayAccelerator(mine)} in exchange (${dead}). Press another key.` };
      }
    }
    const taken = await this.tryKey(acc);
    return taken === null ? { ok: true } : { taken };
  }

  // Why the key cannot be registered now, or null when it can.
  private async tryKey(acc: string): Promise<string | null> {
    try {
      await this.native.invoke('try_hotkey', { accelerator: acc });
      return null;
    } catch (err) {
      return typeof err === 'string' ? err : String(err);
    }
  }

  // Which bindings do not work and why. The first answer may wait for the start-up registration.
  async refreshHotkeyStatus(): Promise<void> {
    const request = ++this.statusRequest;
    const r = await this.call<unknown>('hotkey_status failed:', 'hotkey_status');
    if (!r.ok || request !== this.statusRequest) return;
    try {
      this.hotkeyStatus = asHotkeyStatus(r.value);
    } catch (err) {
      console.error('hotkey_status failed:', err);
    }
  }

  // A key cap starts or ends capturing: the program's own hotkeys step aside meanwhile, or they
  // would take the keys they are bound to before the page sees them.
  captureHotkeys(active: boolean): void {
    this.stopCaptureHold?.();
    this.stopCaptureHold = null;
    const send = (on: boolean) => this.call('hotkey_capture failed:', 'hotkey_capture', { active: on });
    if (!active) {
      void send(false).then(() => this.refreshHotkeyStatus());
      return;
    }
    void send(true);
    this.stopCaptureHold = this.env.every(CAPTURE_RENEW_MS, () => void send(true));
  }

  // ---- SYSTEM tab and links ----

  async toggleStartup(): Promise<void> {
    await this.call('set_autostart failed:', 'set_autostart', { enabled: !this.autostart });
    await this.refreshAutostart();
  }

  async openLink(kind: LinkKind): Promise<void> {
    const url = kind === 'site' ? SITE_URL : kind === 'discord' ? this.config?.discordUrl : this.config?.dashboardUrl;
    if (!url) return;
    try {
      await this.native.openUrl(url);
    } catch (err) {
      console.error('openUrl failed:', err);
    }
  }
}
