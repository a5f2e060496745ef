import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { UpdateModel } from './update.svelte';
import { deferred, FakeNative, Rejection, settle } from '../test/fakes';

let errors: unknown[][];
beforeEach(() => {
  errors = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void errors.push(args));
});
afterEach(() => vi.restoreAllMocks());

describe('update check', () => {
  it('checks once per page life when there is nothing new', async () => {
    const native = new FakeNative({ check_for_update: null });
    const update = new UpdateModel(native);
    await update.ensureCheck();
    await update.ensureCheck();
    expect(native.callsOf('check_for_update')).toHaveLength(1);
    expect(update.state).toBe('none');
  });

  it('checks again after a failed check', async () => {
    const native = new FakeNative({ check_for_update: new Rejection('offline') });
    const update = new UpdateModel(native);
    await update.ensureCheck();
    expect(errors[0]).toEqual(['update check failed (no manifest published yet, or offline):', 'offline']);
    native.answers.check_for_update = { version: '2.1.0', notes: '' };
    native.answers.track_event = null;
    await update.ensureCheck();
    expect(native.callsOf('check_for_update')).toHaveLength(2);
    expect([update.state, update.version]).toEqual(['ready', '2.1.0']);
    expect(native.lastArgs('track_event')).toEqual({ name: 'update_prompted', props: { version: '2.1.0' } });
    update.dismiss();
    await update.ensureCheck();
    expect(update.state).toBe('none');
    expect(native.callsOf('check_for_update')).toHaveLength(2);
  });
});

describe('install', () => {
  async function ready(answers = {}) {
    const native = new FakeNative({ check_for_update: { version: '2.1.0', notes: 'n' }, track_event: null, ...answers });
    const update = new UpdateModel(native);
    await update.ensureCheck();
    return { native, update };
  }

  it('follows the download, reports, restarts and unsubscribes', async () => {
    const install = deferred();
    const { native, update } = await ready({ install_update: () => install.promise, 'plugin:process|restart': null });
    const done = update.install();
    await settle();
    expect(update.state).toBe('working');
    const seen: number[] = [];
    for (const p of [
      { downloaded: 1000, total: 3000 },
      { downloaded: 1500, total: null },
      { downloaded: 1500, total: 0 },
      { downloaded: 2000, total: 3000 },
      { downloaded: 3000, total: 3000 },
    ]) {
      native.emit('update-progress', p);
      seen.push(update.progress);
    }
    expect(seen).toEqual([33, 33, 33, 67, 99]);
    install.resolve(null);
    await done;
    expect(update.progress).toBe(100);
    const tail = native.names().slice(-3);
    expect(tail).toEqual(['track_event', 'plugin:process|restart', 'plugin:event|unlisten']);
    expect(native.lastArgs('track_event')).toEqual({ name: 'update_applied', props: { version: '2.1.0' } });
  });

  it.each([
    ['install_update', { install_update: new Rejection('signature mismatch'), 'plugin:process|restart': null }],
    ['restart', { install_update: null, 'plugin:process|restart': new Rejection('denied') }],
  ])('shows the error card when %s fails, and retries from 0', async (_what, answers) => {
    const { native, update } = await ready(answers);
    await update.install();
    expect(update.state).toBe('error');
    expect(errors.some((e) => e[0] === 'update install failed:')).toBe(true);
    expect(native.listening('update-progress')).toBe(false);
    native.answers.install_update = () => new Promise(() => {});
    void update.install();
    await settle();
    expect([update.state, update.progress]).toEqual(['working', 0]);
  });
});
