// JSON shapes that the native commands answer and accept.

export interface Hotkeys {
  toggle_overlay: string;
  mute: string;
  back_to_settings: string;
  volume_up: string;
  volume_down: string;
}

export type HotkeyField = keyof Hotkeys;

/** `hotkey_status`: per field, null while its binding works, else why it does not. */
export type HotkeyStatus = Partial<Record<HotkeyField, string | null>>;

export interface Settings {
  url: string;
  monitor_index: number;
  muted: boolean;
  hotkeys: Hotkeys;
  opacity?: number;
  volume?: number;
  device_id?: string;
  installed_tracked?: boolean;
}

export interface MonitorEntry {
  index: number;
  label: string;
  width: number;
  height: number;
  primary: boolean;
}

export interface LoginResult {
  sessionSaved: boolean;
  keychainError?: string | null;
}

export interface BootstrapInfo {
  overlayUrl: string;
  zorbelUrl?: string;
  displayName: string;
  userId: string;
  internalUserId?: string | null;
  picture?: string | null;
  refreshedJws?: string | null;
  sessionSaved?: boolean | null;
}

export interface DesktopConfig {
  discordUrl?: string;
  dashboardUrl?: string;
  supportUrl?: string;
  mixpanelToken?: string;
  noticeText?: string | null;
  featureFlags?: Record<string, boolean>;
}

export interface AvailableUpdate {
  version: string;
  notes: string;
  /** False when this installation cannot replace itself: the system's package manager updates it. */
  installable?: boolean;
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
}
