// The page-wide update state: one check per page life (again only after a failed check), the
// offer, the download with its progress, and the restart.
import type { Native, UnlistenFn } from './native';
import type { AvailableUpdate, DownloadProgress } from './types';
import { progressPercent } from './labels';

// 'managed': a newer version exists, but the system's package manager installs it (a system-wide
// install cannot replace itself), so nothing is offered for download.
export type UpdateState = 'none' | 'ready' | 'managed' | 'working' | 'error';

export class UpdateModel {
  state = $state<UpdateState>('none');
  version = $state('');
  notes = $state('');
  progress = $state(0);
  private check: Promise<void> | null = null;

  constructor(private native: Native) {}

  ensureCheck(): Promise<void> {
    this.check ??= this.checkForUpdate();
    return this.check;
  }

  private async checkForUpdate(): Promise<void> {
    let found: AvailableUpdate | null;
    try {
      found = await this.native.invoke<AvailableUpdate | null>('check_for_update');
    } catch (err) {
      console.error('update check failed (no manifest published yet, or offline):', err);
      this.check = null;
      return;
    }
    if (!found) return;
    this.version = found.version;
    this.notes = found.notes ?? '';
    this.state = found.installable === false ? 'managed' : 'ready';
    try {
      await this.native.invoke('track_event', { name: 'update_prompted', props: { version: this.version } });
    } catch (err) {
      console.error('analytics: update_prompted failed:', err);
    }
  }

  async install(): Promise<void> {
    this.state = 'working';
    this.progress = 0;
    let unlisten: UnlistenFn | undefined;
    try {
      unlisten = await this.native.listen<DownloadProgress>('update-progress', (e) => {
        const pct = progressPercent(e.payload?.downloaded ?? 0, e.payload?.total);
        if (pct !== null) this.progress = pct;
      });
      await this.native.invoke('install_update');
      this.progress = 100;
      try {
        await this.native.invoke('track_event', { name: 'update_applied', props: { version: this.version } });
      } catch (err) {
        console.error('analytics: update_applied failed:', err);
      }
      await this.native.relaunch();
    } catch (err) {
      console.error('update install failed:', err);
      this.state = 'error';
    } finally {
      if (unlisten) await unlisten();
    }
  }

  dismiss(): void {
    this.state = 'none';
  }
}
