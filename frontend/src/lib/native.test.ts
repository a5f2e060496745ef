import { describe, expect, it, vi } from 'vitest';
import { createNative, type BridgeWindow } from './native';

type Listener = (message: { source: unknown; data: unknown }) => void;

// Stands in for the page's window: records what the page posts and lets a test deliver messages
// as the relay (source = this window) or as some other frame.
class FakeWindow implements BridgeWindow {
  posted: Record<string, unknown>[] = [];
  private listeners: Listener[] = [];
  postMessage(message: unknown) {
    this.posted.push(message as Record<string, unknown>);
  }
  addEventListener(_type: 'message', listener: Listener) {
    this.listeners.push(listener);
  }
  deliver(data: unknown, source: unknown = this) {
    for (const l of this.listeners) l({ source, data });
  }
  reply(id: unknown, ok: boolean, value: unknown, source: unknown = this) {
    this.deliver({ __vyr: 'reply', id, ok, value }, source);
  }
  last() {
    return this.posted[this.posted.length - 1];
  }
}

const flush = () => new Promise((r) => setTimeout(r, 0));

async function settled<T>(p: Promise<T>): Promise<{ state: string; value?: unknown }> {
  const pending = Symbol();
  const v = await Promise.race([p.then((x) => x, (e) => ({ rejected: e })), flush().then(() => pending)]);
  if (v === pending) return { state: 'pending' };
  if (typeof v === 'object' && v !== null && 'rejected' in v) return { state: 'rejected', value: v.rejected };
  return { state: 'resolved', value: v };
}

describe('invoke', () => {
  it('posts the call and matches replies to calls by id', async () => {
    const win = new FakeWindow();
    const native = createNative(win);
    const a = native.invoke('load_settings');
    const b = native.invoke('set_volume', { volume: 40 });
    expect(win.posted).toEqual([
      { __vyr: 'invoke', id: expect.any(Number), cmd: 'load_settings', args: {} },
      { __vyr: 'invoke', id: expect.any(Number), cmd: 'set_volume', args: { volume: 40 } },
    ]);
    const [idA, idB] = win.posted.map((m) => m.id);
    expect(idA).not.toBe(idB);
    win.reply(idB, true, 'second');
    win.reply(idA, true, { first: 1 });
    await expect(a).resolves.toEqual({ first: 1 });
    await expect(b).resolves.toBe('second');
  });

  it('rejects with the error text of a refused call', async () => {
    const win = new FakeWindow();
    const call = createNative(win).invoke('plugin:process|exit');
    win.reply(win.last().id, false, 'Command plugin:process|exit not allowed by ACL');
    await expect(call).rejects.toBe('Command plugin:process|exit not allowed by ACL');
  });

  it('ignores replies from another source, unknown ids and foreign messages', async () => {
    const win = new FakeWindow();
    const call = createNative(win).invoke('overlay_shown');
    const id = win.last().id;
    win.reply(id, true, 'forged', { frame: 'other' });
    win.reply(9999, true, 'stray');
    win.deliver({ __vyr: 'invoke', id, cmd: 'x', args: {} });
    win.deliver(null);
    win.deliver('text');
    expect(await settled(call)).toEqual({ state: 'pending' });
    win.reply(id, true, true);
    expect(await settled(call)).toEqual({ state: 'resolved', value: true });
    // A second reply to the same id changes nothing.
    win.reply(id, false, 'late');
    await expect(call).resolves.toBe(true);
  });

  it.each([
    ['getVersion', (n: ReturnType<typeof createNative>) => n.getVersion(), 'plugin:app|version', {}],
    ['openUrl', (n: ReturnType<typeof createNative>) => n.openUrl('https://x.test/a'), 'plugin:opener|open_url', { url: 'https://x.test/a' }],
    ['relaunch', (n: ReturnType<typeof createNative>) => n.relaunch(), 'plugin:process|restart', {}],
  ])('%s sends its shell command', async (_name, call, cmd, args) => {
    const win = new FakeWindow();
    const result = call(createNative(win));
    expect(win.last()).toMatchObject({ __vyr: 'invoke', cmd, args });
    win.reply(win.last().id, true, 'answer');
    await expect(result).resolves.toBe('answer');
  });
});

describe('listen', () => {
  async function subscribe(win: FakeWindow, event: string, eventId: number, handler: (e: unknown) => void) {
    const native = createNative(win);
    const pending = native.listen(event, handler);
    expect(win.last()).toMatchObject({ cmd: 'plugin:event|listen', args: { event } });
    win.reply(win.last().id, true, eventId);
    return pending;
  }

  it('dispatches events only to listeners of that name and from this window', async () => {
    const win = new FakeWindow();
    const native = createNative(win);
    const hotkey = vi.fn();
    const progress = vi.fn();
    const p1 = native.listen('hotkey-action', hotkey);
    win.reply(win.last().id, true, 7);
    const p2 = native.listen('update-progress', progress);
    win.reply(win.last().id, true, 8);
    await Promise.all([p1, p2]);

    win.deliver({ __vyr: 'event', event: 'hotkey-action', payload: 'ToggleOverlay' });
    win.deliver({ __vyr: 'event', event: 'hotkey-action', payload: 'forged' }, { frame: 'other' });
    win.deliver({ __vyr: 'event', event: 'something-else', payload: 1 });

    expect(hotkey.mock.calls).toEqual([[{ event: 'hotkey-action', id: 7, payload: 'ToggleOverlay' }]]);
    expect(progress).not.toHaveBeenCalled();
  });

  it('unlisten stops delivery and tells the native side', async () => {
    const win = new FakeWindow();
    const handler = vi.fn();
    const unlisten = await subscribe(win, 'hotkey-action', 3, handler);
    const done = unlisten();
    expect(win.last()).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'hotkey-action', eventId: 3 } });
    win.reply(win.last().id, true, null);
    await done;
    win.deliver({ __vyr: 'event', event: 'hotkey-action', payload: 'x' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('a refused subscription rejects and registers nothing', async () => {
    const win = new FakeWindow();
    const handler = vi.fn();
    const native = createNative(win);
    const pending = native.listen('hotkey-action', handler);
    win.reply(win.last().id, false, 'Command plugin:event|listen not allowed by ACL');
    await expect(pending).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    win.deliver({ __vyr: 'event', event: 'hotkey-action', payload: 'x' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('a throwing listener does not keep the others from the event', async () => {
    const win = new FakeWindow();
    const native = createNative(win);
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const second = vi.fn();
    const p1 = native.listen('e', () => {
      throw new Error('boom');
    });
    win.reply(win.last().id, true, 1);
    const p2 = native.listen('e', second);
    win.reply(win.last().id, true, 2);
    await Promise.all([p1, p2]);
    win.deliver({ __vyr: 'event', event: 'e', payload: 5 });
    expect(second).toHaveBeenCalledWith({ event: 'e', id: 2, payload: 5 });
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
