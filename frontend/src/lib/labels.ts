// Small texts derived from the page's state.

export function versionLabel(appVersion: string, appEnv: string): string {
  const base = `v${appVersion || '0.0.0'}`;
  return appEnv !== '' && appEnv !== 'PROD' ? `${base} · ${appEnv}` : base;
}

export function displayLabel(monitorIndex: number): string {
  return `DISPLAY ${monitorIndex + 1}`;
}

export function statusDetail(opacity: number, volume: number, muted: boolean): string {
  return `${opacity}% · ${muted ? 'MUTED' : `${volume}% VOL`}`;
}

/** Download progress in percent; null when the event carries no usable size. */
export function progressPercent(downloaded: number, total: number | null | undefined): number | null {
  if (typeof total !== 'number' || !(total > 0)) return null;
  return Math.min(99, Math.round((downloaded / total) * 100));
}

/** The slider value for a pointer at `x` over a track starting at `left` with `width`. */
export function sliderValue(x: number, left: number, width: number): number {
  const fraction = width > 0 ? Math.min(1, Math.max(0, (x - left) / width)) : 0;
  return Math.round(fraction * 100);
}

// The maker's web site behind the footers' site link.
export const SITE_URL = 'https://korvane.com';
export const SITE_LABEL = 'KORVANE.COM';
