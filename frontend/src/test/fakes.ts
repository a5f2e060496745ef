// A stand-in for the native side and for the browser timing the page's logic uses.
import type { EventHandler, Native, UnlistenFn } from '../lib/native';
import type { PageEnv } from '../lib/page-env';
import type { Settings } from '../lib/types';

export interface Call {
  cmd: string;
  args?: Record<string, unknown>;
}

// An answer: a value, or a function of the arguments that returns or throws (a throw rejects).
export type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export class Rejection {
  constructor(readonly error: unknown) {}
}

export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function defaultSettings(): Settings {
  return {
    url: '',
    monitor_index: 0,
    muted: false,
    hotkeys: {
      toggle_overlay: 'F9',
      mute: 'F8',
      back_to_settings: 'F11',
      volume_up: 'Control+Shift+ArrowUp',
      volume_down: 'Control+Shift+ArrowDown',
    },
    opacity: 100,
    volume: 100,
    device_id: 'dev-1',
    installed_tracked: false,
  };
}

export class FakeNative implements Native {
  calls: Call[] = [];
  answers: Record<string, Answer> = {};
  private listeners = new Map<string, EventHandler>();

  constructor(answers: Record<string, Answer> = {}) {
    this.answers = {
      'plugin:app|version': '2.0.9',
      app_env: 'PROD',
      load_settings: () => defaultSettings(),
      list_monitors: [{ index: 0, label: 'Main screen', width: 1920, height: 1080, primary: true }],
      get_autostart: false,
      overlay_shown: false,
      session_token: null,
      get_config: { discordUrl: 'https://discord.example/x', dashboardUrl: 'https://dash.example/' },
      track_startup_events: null,
      grow_window: null,
      save_settings: null,
      settings_kept: true,
      check_for_update: null,
      hotkey_status: { toggle_overlay: null, mute: null, back_to_settings: null, volume_up: null, volume_down: null },
      hotkey_capture: null,
      try_hotkey: null,
      'plugin:event|listen': 1,
      ...answers,
    };
  }

  invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    this.calls.push(args === undefined ? { cmd } : { cmd, args });
    if (!(cmd in this.answers)) return Promise.reject(`no answer for ${cmd}`);
    const answer = this.answers[cmd];
    return Promise.resolve()
      .then(() => (typeof answer === 'function' ? (answer as (a: Record<string, unknown>) => unknown)(args ?? {}) : answer))
      .then((v) => (v instanceof Rejection ? Promise.reject(v.error) : (v as T)));
  }

  async listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    await this.invoke('plugin:event|listen', { event });
    this.listeners.set(event, handler as EventHandler);
    return async () => {
      this.calls.push({ cmd: 'plugin:event|unlisten', args: { event } });
      this.listeners.delete(event);
    };
  }

  getVersion = () => this.invoke<string>('plugin:app|version');
  openUrl = (url: string) => this.invoke<void>('plugin:opener|open_url', { url });
  relaunch = () => this.invoke<void>('plugin:process|restart');

  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.({ event, id: 1, payload });
  }
  listening(event: string): boolean {
    return this.listeners.has(event);
  }

  names(): string[] {
    return this.calls.map((c) => c.cmd);
  }
  callsOf(cmd: string): Call[] {
    return this.calls.filter((c) => c.cmd === cmd);
  }
  lastArgs(cmd: string): Record<string, unknown> | undefined {
    return this.callsOf(cmd).at(-1)?.args;
  }
}

export class FakeEnv implements PageEnv {
  height = 823;
  isVisible = true;
  frames: (() => void)[] = [];
  ticks: (() => void)[] = [];
  focusHandlers: (() => void)[] = [];
  sleeps: number[] = [];
  // What a grow_window does to the window; tests set it.
  innerHeight = () => this.height;
  visible = () => this.isVisible;
  requestFrame = (cb: () => void) => void this.frames.push(cb);
  every = (ms: number, cb: () => void) => {
    this.ticks.push(cb);
    this.periods.push(ms);
    return () => {
      this.ticks = this.ticks.filter((t) => t !== cb);
    };
  };
  periods: number[] = [];
  sleep = async (ms: number) => void this.sleeps.push(ms);
  onFocus = (cb: () => void) => {
    this.focusHandlers.push(cb);
    return () => {
      this.focusHandlers = this.focusHandlers.filter((h) => h !== cb);
    };
  };
  runFrames(): void {
    const due = this.frames;
    this.frames = [];
    for (const f of due) f();
  }
  tick(): void {
    for (const t of this.ticks) t();
  }
  focus(): void {
    for (const h of this.focusHandlers) h();
  }
}

/** Lets every queued promise step run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 0));
}
