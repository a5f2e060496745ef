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

/**
 * How many pointer pixels one pixel of a reported box is. The page is scaled with CSS `zoom` on
 * the body; WebKit reports the boxes of elements under it in their own unzoomed pixels while
 * pointer coordinates stay in window pixels, where other engines report both in window pixels.
 * The root is not zoomed and the body fills its width, so their widths' ratio tells which this
 * engine does, at any zoom.
 */
export function boxScale(root: { getBoundingClientRect(): { width: number } }, body: { getBoundingClientRect(): { width: number } }): number {
  const outer = root.getBoundingClientRect().width;
  const inner = body.getBoundingClientRect().width;
  return outer > 0 && inner > 0 ? outer / inner : 1;
}

/** The slider value for a pointer at `x` over a track starting at `left` with `width`. */
export function sliderValue(x: number, left: number, width: number): number {
  const fraction = width > 0 ? Math.min(1, Math.max(0, (x - left) / width)) : 0;
  return Math.round(fraction * 100);
}

// The maker's web site behind the footers' site link.
export const SITE_URL = 'https://korvane.com';
export const SITE_LABEL = 'KORVANE.COM';
