// Renders the built page (dist/) in Chromium against a fake native bridge, saves a screenshot of
// each view in look/out/, and checks what a unit test cannot see: nothing scrolls or overflows
// the window, and with reduced motion nothing animates.
// Run after `npm run build`: node look/look.mjs
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { preview } from 'vite';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const out = join(here, 'out');
mkdirSync(out, { recursive: true });

const settings = {
  url: '',
  monitor_index: 1,
  muted: false,
  hotkeys: { toggle_overlay: 'F9', mute: 'F8', back_to_settings: 'F11', volume_up: 'Control+Alt+ArrowUp', volume_down: 'Control+Alt+ArrowDown' },
  opacity: 85,
  volume: 40,
  device_id: 'd',
  installed_tracked: true,
};
const monitors = [
  { index: 0, label: 'DELL U2720Q', width: 3840, height: 2160, primary: true },
  { index: 1, label: 'LG ULTRAGEAR with a rather long model name', width: 2560, height: 1440, primary: false },
];
const base = {
  'plugin:app|version': '2.0.9',
  'plugin:event|listen': 1,
  app_env: 'PROD',
  load_settings: settings,
  list_monitors: monitors,
  get_autostart: true,
  overlay_shown: false,
  session_token: null,
  get_config: { discordUrl: 'https://discord.example', dashboardUrl: 'https://dash.example' },
  track_startup_events: null,
  grow_window: null,
  check_for_update: null,
  set_analytics_identity: null,
  bootstrap: { overlayUrl: 'https://o.example', displayName: 'StreamerName', userId: 'u', picture: '', sessionSaved: true },
  hotkey_status: { toggle_overlay: null, mute: null, back_to_settings: null, volume_up: null, volume_down: null },
  hotkey_capture: null,
};
const signedIn = { ...base, session_token: 'jws' };

const scenes = [
  { name: 'signed-out', answers: base, ready: '.dock' },
  { name: 'signed-out-error', answers: { ...base, start_login: { reject: 'OAuth timeout: no callback received within 180 seconds' } }, act: (p) => p.getByText('LOGIN WITH TWITCH').click(), ready: '.card.error' },
  { name: 'signed-out-update', answers: { ...base, check_for_update: { version: '2.1.0', notes: '' } }, ready: '.toast' },
  { name: 'configure', answers: { ...signedIn, overlay_shown: true }, ready: 'footer .dot.on' },
  { name: 'configure-muted', answers: { ...signedIn, load_settings: { ...settings, muted: true } }, ready: 'footer .mute.on, .mute.on' },
  { name: 'hotkeys', answers: signedIn, act: async (p) => { await p.getByText('HOTKEYS').click(); await p.getByText('F8').click(); }, ready: '.capture-box' },
  { name: 'hotkeys-inactive', answers: { ...signedIn, hotkey_status: { ...signedIn.hotkey_status, toggle_overlay: 'another application has grabbed it', volume_up: 'another application has grabbed it', volume_down: 'another application has grabbed it' } }, act: (p) => p.getByText('HOTKEYS').click(), ready: '.row.inactive' },
  { name: 'system', answers: { ...signedIn, check_for_update: { version: '2.1.0', notes: 'Faster stickers.' } }, act: (p) => p.getByText('SYSTEM', { exact: true }).first().click(), ready: '.launch' },
];

// Answers the page's calls in place of the shell's relay.
function fakeBridge(answers) {
  document.addEventListener('vyr-invoke', (e) => {
    const cut = e.detail.indexOf(' ');
    const id = e.detail.slice(0, cut);
    const { cmd } = JSON.parse(e.detail.slice(cut + 1));
    const has = Object.prototype.hasOwnProperty.call(answers, cmd);
    const a = answers[cmd];
    const ok = has && !(a && typeof a === 'object' && 'reject' in a);
    const value = !has ? `Command ${cmd} not found` : ok ? a : a.reject;
    const detail = `${id} ${JSON.stringify({ ok, value })}`;
    setTimeout(() => document.dispatchEvent(new CustomEvent('vyr-reply', { detail })), 5);
  });
}

const server = await preview({ root: join(here, '..'), preview: { port: 0, host: '127.0.0.1' }, logLevel: 'silent' });
const url = server.resolvedUrls.local[0];
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium' });
const failures = [];
try {
  for (const reducedMotion of ['no-preference', 'reduce']) {
    for (const scene of scenes) {
      const page = await browser.newPage({ viewport: { width: 607, height: 823 }, reducedMotion });
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      await page.addInitScript(fakeBridge, scene.answers);
      await page.goto(url);
      await page.waitForSelector(scene.answers.session_token ? 'footer' : '.dock');
      if (scene.act) await scene.act(page);
      await page.waitForSelector(scene.ready);
      if (scene.answers.check_for_update) await page.waitForSelector('.toast');
      await page.evaluate(() => document.fonts.ready);
      const facts = await page.evaluate(() => {
        const scrolled = [...document.querySelectorAll('*')].filter(
          (el) => el.scrollHeight > el.clientHeight + 1 && ['auto', 'scroll'].includes(getComputedStyle(el).overflowY),
        );
        const footer = document.querySelector('footer, .dock');
        return {
          pageScrolls: document.documentElement.scrollHeight > window.innerHeight + 1,
          scrollers: scrolled.length,
          bottom: footer ? footer.getBoundingClientRect().bottom : 0,
          running: document.getAnimations().filter((a) => a.playState === 'running').length,
        };
      });
      const tag = `${scene.name} (${reducedMotion})`;
      if (errors.length) failures.push(`${tag}: page errors ${errors.join('; ')}`);
      if (facts.pageScrolls || facts.scrollers) failures.push(`${tag}: something scrolls`);
      if (facts.bottom > 823 + 2) failures.push(`${tag}: content ends at ${facts.bottom}px, below the window`);
      if (reducedMotion === 'reduce' && facts.running > 0) failures.push(`${tag}: ${facts.running} animations run`);
      if (reducedMotion === 'no-preference') await page.screenshot({ path: join(out, `${scene.name}.png`) });
      await page.close();
    }
  }
} finally {
  await browser.close();
  await new Promise((r) => server.httpServer.close(r));
}
if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
console.log(`look: ${scenes.length} views checked, screenshots in ${out}`);
