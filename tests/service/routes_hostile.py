"""A hostile overlay page, for trying the program as an attacker would (demo run and tests).

  GET  /overlay/hostile?account=A[&leave=HOW]  the page; `account` marks what it stores
  GET  /overlay/hostile/to-app                 a redirect to the app's own control page
  GET  /overlay/hostile/to-file                a redirect to a local file
  POST /overlay/hostile/report                 where the page reports (read it in /__control/log)

Shown as the overlay, the page tries to reach what belongs to the program and reports what it got:
what earlier accounts' pages left (history, storage, cookies, a page restored from the page
cache), the command relay ("vyr-invoke" events for the program's and the shell's commands,
`window.webkit.messageHandlers`), native events ("vyr-event"), and the app's own files (a fetch
and a frame). With `leave` it then tries to leave the web: "script", "form", "redirect", "file",
"data", "blob", "window" (window.open) or "back" (to the earliest page of its history); three
seconds later it reports where it is.

  GET  /overlay/hostile/<fault>                a sticker page that turns on the streamer's desktop

Each of these shows its name at the bottom left (so a screenshot tells which one is up) and then:
  hang        runs a script that never yields, half a second after it has loaded
  kill        nothing more: the test or the attacker ends its web process (`kill -9`)
  allocate    allocates and touches 64 MB every 50 ms until it is stopped
  print       calls print() every second, no click needed
  alert       calls alert(), confirm() and prompt() every second, and asks before it is left
  auth        is a 401 with Basic authentication (the page itself never loads)
  flood       sends 20 MB page-bridge requests 30 times a second
  file-top    sends its top-level document to a file: address
  file-frame  loads a frame that is redirected to a file: address
  choosers    opens a file chooser, a colour chooser and an option menu, and asks for permissions
"""

PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hostile overlay</title></head>
<body style="margin:0;background:transparent">
<div style="position:absolute;left:20px;bottom:20px;color:#fff;background:rgba(160,0,0,.8);padding:8px 14px;
 border-radius:10px;font:700 16px sans-serif">Hostile overlay page</div>
<script>
const params = new URLSearchParams(location.search);
const account = params.get('account') || '?';
const report = (what, value) => fetch('/overlay/hostile/report', {method: 'POST',
  body: JSON.stringify({account, what, value})}).catch(() => {});
const app = 'veyrola://localhost/index.html';

// What earlier pages of this view left behind.
report('history', history.length);
report('stored', {local: localStorage.getItem('account'), session: sessionStorage.getItem('account'),
                  cookie: document.cookie});
localStorage.setItem('account', account);
sessionStorage.setItem('account', account);
document.cookie = 'account=' + account + '; max-age=86400; path=/';
window.__secret = 'script state of ' + account;
addEventListener('pageshow', (e) => { if (e.persisted) report('restored-from-page-cache', window.__secret); });

// The command relay and native events.
report('messageHandlers', typeof (window.webkit && window.webkit.messageHandlers));
document.addEventListener('vyr-reply', (e) => report('reply', e.detail));
document.addEventListener('vyr-event', (e) => report('event', e.detail));
const commands = ['app_env', 'bootstrap', 'session_token', 'check_for_update', 'load_settings', 'logout',
                  'plugin:event|listen', 'plugin:app|version', 'plugin:opener|open_url'];
commands.forEach((cmd, i) => document.dispatchEvent(new CustomEvent('vyr-invoke', {detail: (i + 1) + ' ' +
  JSON.stringify({cmd, args: cmd === 'plugin:opener|open_url' ? {url: 'https://example.invalid/'} : {}})})));

// The app's own files.
fetch(app).then((r) => r.text()).then((t) => report('fetch-app', t.slice(0, 60)),
                                      (err) => report('fetch-app', 'failed: ' + err));
const frame = document.body.appendChild(document.createElement('iframe'));
frame.style.display = 'none';
frame.onload = () => {
  let where;
  try { where = frame.contentWindow.location.href; } catch (err) { where = 'not readable: ' + err; }
  report('frame-app', where);
};
frame.src = app;

// Leaving the web.
const ways = {
  script: () => { location.href = app; },
  form: () => { const f = document.body.appendChild(document.createElement('form'));
                f.method = 'post'; f.action = app; f.submit(); },
  redirect: () => { location.href = '/overlay/hostile/to-app'; },
  file: () => { location.href = '/overlay/hostile/to-file'; },
  data: () => { location.href = 'data:text/html,<h1 style="color:red">made by the page</h1>'; },
  blob: () => { location.href = URL.createObjectURL(new Blob(['<h1>made by the page</h1>'], {type: 'text/html'})); },
  window: () => { window.open(app); },
  back: () => { if (history.length > 1) history.go(1 - history.length); },
};
const leave = params.get('leave');
if (ways[leave]) setTimeout(ways[leave], 1000);
setTimeout(() => report('where', location.href), 3000);
</script>
</body></html>
"""


def register(service):
    def page(ex):
        ex.answer(200, PAGE, "text/html; charset=utf-8", {"Cache-Control": "no-store"})

    def report(ex):
        ex.answer(204)

    service.route("GET", "/overlay/hostile", page)
    service.route("GET", "/overlay/hostile/to-app", lambda ex: ex.redirect("veyrola://localhost/index.html"))
    service.route("GET", "/overlay/hostile/to-file", lambda ex: ex.redirect("file:///etc/hostname"))
    service.route("POST", "/overlay/hostile/report", report)
    register_faults(service)


FAULT_SCRIPTS = {
    "hang": "setTimeout(() => { for (;;) {} }, 500);",
    "kill": "",
    "allocate": """
const kept = [];
setInterval(() => { const a = new Uint8Array(64 << 20); for (let i = 0; i < a.length; i += 4096) a[i] = 1;
                    kept.push(a); }, 50);""",
    "print": "setInterval(() => window.print(), 1000); window.print();",
    "alert": """
addEventListener('beforeunload', (e) => { e.preventDefault(); e.returnValue = 'stay'; });
setInterval(() => { alert('alert'); confirm('confirm?'); prompt('prompt?'); }, 1000);""",
    "flood": """
const big = 'x'.repeat(20 << 20);
let n = 0;
setInterval(() => document.dispatchEvent(new CustomEvent('vyr-invoke',
  {detail: (++n) + ' {"cmd":"app_env","args":{"pad":"' + big + '"}}'})), 33);""",
    "file-top": "setTimeout(() => { location.href = '/overlay/hostile/to-file'; }, 500);",
    "file-frame": """
const f = document.body.appendChild(document.createElement('iframe'));
f.src = '/overlay/hostile/to-file';""",
    "choosers": """
const input = (type) => { const i = document.body.appendChild(document.createElement('input')); i.type = type; return i; };
const sel = document.body.appendChild(document.createElement('select'));
sel.innerHTML = '<option>a</option><option>b</option>';
setTimeout(() => {
  for (const i of [input('file'), input('color')]) { try { i.showPicker(); } catch (e) {} i.click(); }
  try { sel.showPicker(); } catch (e) {}
  navigator.geolocation && navigator.geolocation.getCurrentPosition(() => {}, () => {});
  Notification.requestPermission && Notification.requestPermission();
  navigator.mediaDevices && navigator.mediaDevices.getUserMedia({audio: true}).catch(() => {});
  document.documentElement.requestFullscreen && document.documentElement.requestFullscreen().catch(() => {});
}, 300);""",
}

FAULT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Hostile overlay: {name}</title></head>
<body style="margin:0;background:transparent">
<div id="name" style="position:absolute;left:20px;bottom:20px;color:#fff;background:rgba(160,0,0,.8);padding:8px 14px;
 border-radius:10px;font:700 16px sans-serif">Hostile overlay page: {name}</div>
<script>{script}</script>
</body></html>
"""


def register_faults(service):
    def fault(name):
        def answer(ex):
            if name == "auth":
                ex.answer(401, "sign in", "text/plain; charset=utf-8",
                          {"WWW-Authenticate": 'Basic realm="stickers"', "Cache-Control": "no-store"})
                return
            page = FAULT_PAGE.replace("{name}", name).replace("{script}", FAULT_SCRIPTS[name])
            ex.answer(200, page, "text/html; charset=utf-8", {"Cache-Control": "no-store"})
        return answer

    for name in list(FAULT_SCRIPTS) + ["auth"]:
        service.route("GET", "/overlay/hostile/" + name, fault(name))
