// The page's side of the native bridge. Calls go out as window messages that the shell's relay
// picks up; its replies and the native events come back the same way. Only messages posted by
// this window itself count, so another frame cannot answer a call or fake an event.

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

interface IncomingMessage {
  source: unknown;
  data: unknown;
}

// The part of `window` the bridge needs; tests hand in a fake.
export interface BridgeWindow {
  postMessage(message: unknown, targetOrigin: string): void;
  addEventListener(type: 'message', listener: (message: IncomingMessage) => void): void;
}

export interface Native {
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn>;
  getVersion(): Promise<string>;
  openUrl(url: string): Promise<void>;
  relaunch(): Promise<void>;
}

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
}

type Record_ = Record<string, unknown>;

function isRecord(value: unknown): value is Record_ {
  return typeof value === 'object' && value !== null;
}

export function createNative(win: BridgeWindow): Native {
  let nextCallId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Map<number, EventHandler>>();

  win.addEventListener('message', (message) => {
    if (message.source !== win || !isRecord(message.data)) return;
    const data = message.data;
    if (data.__vyr === 'reply') {
      const id = data.id as number;
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (data.ok) call.resolve(data.value);
      else call.reject(data.value);
    } else if (data.__vyr === 'event' && typeof data.event === 'string') {
      const handlers = listeners.get(data.event);
      if (!handlers) return;
      for (const [id, handler] of [...handlers]) {
        try {
          handler({ event: data.event, id, payload: data.payload });
        } catch (err) {
          console.error(`listener of ${data.event} failed:`, err);
        }
      }
    }
  });

  function invoke<T = unknown>(cmd: string, args: Record_ = {}): Promise<T> {
    const id = nextCallId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      win.postMessage({ __vyr: 'invoke', id, cmd, args }, '*');
    });
  }

  async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    const eventId = await invoke<number>('plugin:event|listen', { event });
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    handlers.set(eventId, handler as EventHandler);
    let done = false;
    return async () => {
      if (done) return;
      done = true;
      const current = listeners.get(event);
      current?.delete(eventId);
      if (current?.size === 0) listeners.delete(event);
      try {
        await invoke('plugin:event|unlisten', { event, eventId });
      } catch (err) {
        console.error('plugin:event|unlisten failed:', err);
      }
    };
  }

  return {
    invoke,
    listen,
    getVersion: () => invoke<string>('plugin:app|version'),
    openUrl: (url) => invoke<void>('plugin:opener|open_url', { url }),
    relaunch: () => invoke<void>('plugin:process|restart'),
  };
}

let shared: Native | undefined;
function native(): Native {
  shared ??= createNative(window as unknown as BridgeWindow);
  return shared;
}

export const invoke = <T = unknown>(cmd: string, args?: Record_): Promise<T> => native().invoke<T>(cmd, args);
export const listen = <T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> =>
  native().listen<T>(event, handler);
export const getVersion = (): Promise<string> => native().getVersion();
export const openUrl = (url: string): Promise<void> => native().openUrl(url);
export const relaunch = (): Promise<void> => native().relaunch();
