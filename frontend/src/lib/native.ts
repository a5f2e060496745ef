// The page's side of the native bridge. The shell's relay (in a script world of its own) and the
// page share the document: a call is a "vyr-invoke" event on it carrying "<id> <request JSON>", the
// relay answers with "vyr-reply" ("<id> <answer JSON>") and hands native events over as
// "vyr-event" ("<event JSON>"). Listeners of DOM events run at once, so a call costs no task hop
// either way, and only strings pass between the two worlds.

export interface NativeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: NativeEvent<T>) => void;
export type UnlistenFn = () => Promise<void>;

// The part of `document` the bridge needs; tests hand in a plain event target.
export interface BridgeDocument {
  dispatchEvent(event: Event): boolean;
  addEventListener(type: string, listener: (event: Event) => void): void;
}

// Arguments: named values, or raw bytes.
export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

export interface Native {
  invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T>;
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

function errorText(err: unknown): string {
  return String(isRecord(err) && 'message' in err ? err.message : err);
}

function toBase64(view: ArrayBuffer | ArrayBufferView): string {
  const bytes = view instanceof ArrayBuffer ? new Uint8Array(view) : new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
  let text = '';
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

// The request the native side reads: {"cmd", "args"} or, for raw bytes, {"cmd", "bytes"}.
function request(cmd: string, args: InvokeArgs | undefined): string {
  const body: Record_ = { cmd: String(cmd) };
  if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) body.bytes = toBase64(args);
  else body.args = args === undefined ? {} : args;
  return JSON.stringify(body);
}

// A detail "<id> <JSON>" split in two; null when it is not one.
function splitDetail(detail: unknown): [number, string] | null {
  if (typeof detail !== 'string') return null;
  const cut = detail.indexOf(' ');
  const id = Number(detail.slice(0, cut));
  return cut > 0 && Number.isSafeInteger(id) ? [id, detail.slice(cut + 1)] : null;
}

export function createNative(doc: BridgeDocument): Native {
  let nextCallId = 1;
  const pending = new Map<number, Pending>();
  const listeners = new Map<string, Map<number, EventHandler>>();

  doc.addEventListener('vyr-reply', (e) => {
    const split = splitDetail((e as CustomEvent).detail);
    if (!split) return;
    const call = pending.get(split[0]);
    if (!call) return;
    pending.delete(split[0]);
    let answer: unknown;
    try {
      answer = JSON.parse(split[1]);
    } catch (err) {
      call.reject(`malformed bridge answer: ${errorText(err)}`);
      return;
    }
    if (isRecord(answer) && answer.ok === true) call.resolve(answer.value);
    else call.reject(isRecord(answer) ? answer.value : answer);
  });

  doc.addEventListener('vyr-event', (e) => {
    const detail = (e as CustomEvent).detail;
    if (typeof detail !== 'string') return;
    let data: unknown;
    try {
      data = JSON.parse(detail);
    } catch {
      return;
    }
    if (!isRecord(data) || typeof data.event !== 'string') return;
    const handlers = listeners.get(data.event);
    if (!handlers) return;
    for (const [id, handler] of [...handlers]) {
      try {
        handler({ event: data.event, id, payload: data.payload });
      } catch (err) {
        console.error(`listener of ${data.event} failed:`, err);
      }
    }
  });

  function invoke<T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> {
    let text: string;
    try {
      text = request(cmd, args);
    } catch (err) {
      return Promise.reject(errorText(err));
    }
    const id = nextCallId++;
    return new Promise<T>((resolve, reject) => {
      pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      doc.dispatchEvent(new CustomEvent('vyr-invoke', { detail: `${id} ${text}` }));
    });
  }

  let provisional = 0;
  async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
    // In place before the native side hears of it: events it held for a listener follow at once.
    let handlers = listeners.get(event);
    if (!handlers) listeners.set(event, (handlers = new Map()));
    const early = --provisional;
    handlers.set(early, handler as EventHandler);
    let eventId: number;
    try {
      eventId = await invoke<number>('plugin:event|listen', { event });
    } catch (err) {
      handlers.delete(early);
      if (handlers.size === 0) listeners.delete(event);
      throw err;
    }
    handlers.delete(early);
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
  shared ??= createNative(document);
  return shared;
}

export const invoke = <T = unknown>(cmd: string, args?: InvokeArgs): Promise<T> => native().invoke<T>(cmd, args);
export const listen = <T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> =>
  native().listen<T>(event, handler);
export const getVersion = (): Promise<string> => native().getVersion();
export const openUrl = (url: string): Promise<void> => native().openUrl(url);
export const relaunch = (): Promise<void> => native().relaunch();
