import { describe, expect, it, vi } from 'vitest';
import { createNative } from './native';

// Stands in for the page's document: a real event target whose "vyr-invoke" events are recorded
// as the relay would read them, and from which a test answers as the relay (or as anyone else).
class FakeDocument extends EventTarget {
  posted: { id: number; cmd: string; args?: unknown; bytes?: string }[] = [];
  constructor() {
    super();
    this.addEventListener('vyr-invoke', (e) => {
      const detail = (e as CustomEvent).detail as string;
      const cut = detail.indexOf(' ');
      this.posted.push({ id: Number(detail.slice(0, cut)), ...JSON.parse(detail.slice(cut + 1)) });
    });
  }
  send(type: string, detail: unknown) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
  reply(id: unknown, ok: boolean, value: unknown) {
    this.send('vyr-reply', `${id} ${JSON.stringify({ ok, value })}`);
  }
  event(event: string, payload: unknown) {
    this.send('vyr-event', JSON.stringify({ event, payload }));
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
    const win = new FakeDocument();
    const native = createNative(win);
    const a = native.invoke('load_settings');
    const b = native.invoke('set_volume', { volume: 40 });
    expect(win.posted).toEqual([
      { id: expect.any(Number), cmd: 'load_settings', args: {} },
      { id: expect.any(Number), cmd: 'set_volume', args: { volume: 40 } },
    ]);
    const [idA, idB] = win.posted.map((m) => m.id);
    expect(idA).not.toBe(idB);
    win.reply(idB, true, 'second');
    win.reply(idA, true, { first: 1 });
    await expect(a).resolves.toEqual({ first: 1 });
    await expect(b).resolves.toBe('second');
  });

  it('rejects with the error text of a refused call', async () => {
    const win = new FakeDocument();
    const call = createNative(win).invoke('plugin:process|exit');
    win.reply(win.last().id, false, 'Command plugin:process|exit not allowed by ACL');
    await expect(call).rejects.toBe('Command plugin:process|exit not allowed by ACL');
  });

  it('ignores unknown ids, other events and details that are no reply', async () => {
    const win = new FakeDocument();
    const call = createNative(win).invoke('overlay_shown');
    const id = win.last().id;
    win.reply(9999, true, 'stray');
    for (const detail of [null, 42, { id, ok: true }, '', `${id}`, `x ${id}`, `-${id} {}`]) win.send('vyr-reply', detail);
    win.send('vyr-invoke', `${id} {"cmd":"x"}`);
    expect(await settled(call)).toEqual({ state: 'pending' });
    win.reply(id, true, true);
    expect(await settled(call)).toEqual({ state: 'resolved', value: true });
    // A second reply to the same id changes nothing.
    win.reply(id, false, 'late');
    await expect(call).resolves.toBe(true);
  });

  it('a reply that is no JSON rejects its call with a clear text', async () => {
    const win = new FakeDocument();
    const call = createNative(win).invoke('app_env');
    win.send('vyr-reply', `${win.last().id} {"ok":tru`);
    await expect(call).rejects.toMatch(/^malformed bridge answer: /);
  });

  it('sends raw bytes as base64 and refuses arguments JSON cannot carry before sending', async () => {
    const win = new FakeDocument();
    const native = createNative(win);
    void native.invoke('upload', new Uint8Array([0, 1, 254, 255]).subarray(1, 3));
    expect(win.last()).toEqual({ id: expect.any(Number), cmd: 'upload', bytes: 'Af4=' });
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(native.invoke('save_settings', cyclic)).rejects.toMatch(/circular/i);
    expect(win.posted).toHaveLength(1);
  });

  it.each([
    ['getVersion', (n: ReturnType<typeof createNative>) => n.getVersion(), 'plugin:app|version', {}],
    ['openUrl', (n: ReturnType<typeof createNative>) => n.openUrl('https://x.test/a'), 'plugin:opener|open_url', { url: 'https://x.test/a' }],
    ['relaunch', (n: ReturnType<typeof createNative>) => n.relaunch(), 'plugin:process|restart', {}],
  ])('%s sends its shell command', async (_name, call, cmd, args) => {
    const win = new FakeDocument();
    const result = call(createNative(win));
    expect(win.last()).toMatchObject({ cmd, args });
    win.reply(win.last().id, true, 'answer');
    await expect(result).resolves.toBe('answer');
  });
});

describe('listen', () => {
  async function subscribe(win: FakeDocument, event: string, eventId: number, handler: (e: unknown) => void) {
    const native = createNative(win);
    const pending = native.listen(event, handler);
    expect(win.last()).toMatchObject({ cmd: 'plugin:event|listen', args: { event } });
    win.reply(win.last().id, true, eventId);
    return pending;
  }

  it('dispatches events only to listeners of that name', async () => {
    const win = new FakeDocument();
    const native = createNative(win);
    const hotkey = vi.fn();
    const progress = vi.fn();
    const p1 = native.listen('hotkey-action', hotkey);
    win.reply(win.last().id, true, 7);
    const p2 = native.listen('update-progress', progress);
    win.reply(win.last().id, true, 8);
    await Promise.all([p1, p2]);

    win.event('hotkey-action', 'ToggleOverlay');
    win.event('something-else', 1);
    for (const detail of [null, '{"event":', '{"payload":1}', { event: 'hotkey-action' }]) win.send('vyr-event', detail);

    expect(hotkey.mock.calls).toEqual([[{ event: 'hotkey-action', id: 7, payload: 'ToggleOverlay' }]]);
    expect(progress).not.toHaveBeenCalled();
  });

  it('hears an event that comes before the native side has answered', async () => {
    const win = new FakeDocument();
    const native = createNative(win);
    const hotkey = vi.fn();
    const pending = native.listen('hotkey-action', hotkey);
    win.event('hotkey-action', 'Mute');
    win.reply(win.last().id, true, 7);
    await pending;
    win.event('hotkey-action', 'VolumeUp');
    expect(hotkey.mock.calls.map(([e]) => e.payload)).toEqual(['Mute', 'VolumeUp']);
    expect(hotkey.mock.calls[1][0].id).toBe(7);
  });

  it('unlisten stops delivery and tells the native side', async () => {
    const win = new FakeDocument();
    const handler = vi.fn();
    const unlisten = await subscribe(win, 'hotkey-action', 3, handler);
    const done = unlisten();
    expect(win.last()).toMatchObject({ cmd: 'plugin:event|unlisten', args: { event: 'hotkey-action', eventId: 3 } });
    win.reply(win.last().id, true, null);
    await done;
    win.event('hotkey-action', 'x');
    expect(handler).not.toHaveBeenCalled();
  });

  it('a refused subscription rejects and registers nothing', async () => {
    const win = new FakeDocument();
    const handler = vi.fn();
    const native = createNative(win);
    const pending = native.listen('hotkey-action', handler);
    win.reply(win.last().id, false, 'Command plugin:event|listen not allowed by ACL');
    await expect(pending).rejects.toBe('Command plugin:event|listen not allowed by ACL');
    win.event('hotkey-action', 'x');
    expect(handler).not.toHaveBeenCalled();
  });

  it('a throwing listener does not keep the others from the event', async () => {
    const win = new FakeDocument();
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
    win.event('e', 5);
    expect(second).toHaveBeenCalledWith({ event: 'e', id: 2, payload: 5 });
    expect(errors).toHaveBeenCalled();
    errors.mockRestore();
  });
});
