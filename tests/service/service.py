#!/usr/bin/env python3
"""A local stand-in for the maker's desktop service, for tests and the demo run.

Usage: service.py [--host 127.0.0.1] [--port 0] [--state FILE]
Prints "READY <port>" on standard output once it listens.

With --state the sessions and what the control API set (config, bootstrap, refresh, an offered
update) are kept in FILE, so a stand-in started again with the same file knows them: the demo run
stays signed in across restarts. Without it (as in tests) everything is kept in memory only.

Routes are kept in one table (`ROUTES`); other areas add theirs from modules named
routes_*.py beside this file, each with a `register(service)` function that calls
`service.route(method, path, handler)`. A handler gets the `Exchange` and answers with
`ex.answer(...)`.

Control API (for tests):
  POST /__control/next    {"path": "/cms2/desktop/config", "status": 500, "body": "oops"}
                          queues one answer for the next request of that path. Keys:
                          status, body (text) or json (any value), headers (object),
                          mode: "normal" | "hang" (never answers) | "trickle" (status at
                          once, then the body a byte at a time every `interval` seconds)
                          | "cut" (status and a Content-Length, then the connection closes
                          before the body is complete) | "hold" (waits for a release, then
                          answers as the route would).
  POST /__control/release {"path": "/cms2/desktop/bootstrap"} lets held requests of that path go on
  POST /__control/set     {"config": {...}, "bootstrap": {...}, "refresh": true,
                          "tokens": ["a token the bootstrap accepts"]}
  POST /__control/reset   clears queued answers, the request log, the sessions and what was set
                          (and the state file)
  GET  /__control/log     the requests seen so far (method, path, query, headers, body)
"""
import argparse
import base64
import hashlib
import importlib.util
import io
import json
import math
import os
import secrets
import struct
import sys
import threading
import time
import wave
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import parse_qs, urlsplit

HERE = Path(__file__).resolve().parent


def default_config():
    return {
        "discordUrl": "https://discord.example/veyrola",
        "dashboardUrl": "https://dashboard.example/",
        "supportUrl": "mailto:support@example.com",
        "mixpanelToken": "stand-in-token",
        "noticeText": None,
        "featureFlags": {"analytics_enabled": True},
    }


def pkce_challenge(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


class Exchange:
    """One request and the means to answer it."""

    def __init__(self, handler, method, body):
        self.handler = handler
        self.method = method
        parts = urlsplit(handler.path)
        self.path = parts.path
        self.query = parse_qs(parts.query, keep_blank_values=True)
        self.headers = handler.headers
        self.body = body
        self.service = handler.server.service

    def json_body(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except ValueError:
            return None

    def answer(self, status=200, body=b"", content_type="text/plain; charset=utf-8", headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        h = self.handler
        h.send_response(status)
        if content_type and status not in (204, 304):
            h.send_header("Content-Type", content_type)
        for k, v in (headers or {}).items():
            h.send_header(k, v)
        if status not in (204, 304):
            h.send_header("Content-Length", str(len(body)))
        h.end_headers()
        if status not in (204, 304):
            h.wfile.write(body)

    def answer_json(self, value, status=200):
        self.answer(status, json.dumps(value), "application/json")

    def redirect(self, location):
        self.answer(302, "", headers={"Location": location})


class Service:
    def __init__(self, state_file=None):
        self.lock = threading.Lock()
        self.routes = {}
        self.state_file = Path(state_file) if state_file else None
        # Kept state of other areas: name -> (default, to JSON, from JSON), see keep().
        self.kept = {}
        self.clear()

    def reset(self):
        self.clear()
        self.save()

    def clear(self):
        with self.lock:
            self.queued = {}  # path -> list of answer specs
            self.log = []
            self.codes = {}  # code -> challenge
            self.tokens = set()
            self.config = default_config()
            self.bootstrap = None
            self.refresh = False
            self.released = {}  # path -> threading.Event
            for name, (default, _, _) in self.kept.items():
                setattr(self, name, default())

    def keep(self, name, default, to_json, from_json):
        """Adds an attribute of another area to what reset() clears and the state file keeps."""
        self.kept[name] = (default, to_json, from_json)
        setattr(self, name, default())

    def save_locked(self):
        """Writes the state file (the lock held). A whole new file replaces the old one, so a
        stand-in stopped halfway leaves the previous state, never a torn one."""
        if self.state_file is None:
            return
        state = {"tokens": sorted(self.tokens), "config": self.config, "bootstrap": self.bootstrap,
                 "refresh": self.refresh}
        for name, (_, to_json, _) in self.kept.items():
            state[name] = to_json(getattr(self, name))
        part = self.state_file.with_name(self.state_file.name + ".part")
        part.write_text(json.dumps(state))
        os.replace(part, self.state_file)

    def save(self):
        with self.lock:
            self.save_locked()

    def load(self):
        """Takes the state file's sessions and settings in; a missing file is a fresh start, and one
        that cannot be read is named and set aside."""
        if self.state_file is None or not self.state_file.exists():
            return
        try:
            state = json.loads(self.state_file.read_text())
            if not isinstance(state, dict):
                raise ValueError("not a JSON object")
            with self.lock:
                self.tokens = set(state.get("tokens", []))
                self.config = state.get("config", self.config)
                self.bootstrap = state.get("bootstrap")
                self.refresh = bool(state.get("refresh", False))
                for name, (default, _, from_json) in self.kept.items():
                    setattr(self, name, from_json(state[name]) if name in state else default())
        except (OSError, ValueError, TypeError, KeyError) as e:
            bad = self.state_file.with_name(self.state_file.name + ".bad")
            sys.stderr.write(f"service.py: state file {self.state_file} not read ({e}); kept as {bad}, starting afresh\n")
            os.replace(self.state_file, bad)
            self.clear()

    def route(self, method, path, handler):
        self.routes[(method, path)] = handler

    def release_event(self, path):
        with self.lock:
            return self.released.setdefault(path, threading.Event())

    def take_queued(self, path):
        with self.lock:
            q = self.queued.get(path)
            return q.pop(0) if q else None

    def new_token(self):
        token = "vyr." + secrets.token_urlsafe(24) + "." + secrets.token_urlsafe(16)
        with self.lock:
            self.tokens.add(token)
            self.save_locked()
        return token


def play_queued(ex, plan):
    """Answers with a queued answer plan from the control API."""
    mode = plan.get("mode", "normal")
    status = int(plan.get("status", 200))
    if "json" in plan:
        body = json.dumps(plan["json"]).encode("utf-8")
        ctype = "application/json"
    else:
        body = plan.get("body", "").encode("utf-8")
        ctype = plan.get("content_type", "text/plain; charset=utf-8")
    h = ex.handler
    if mode == "hold":
        ex.service.release_event(ex.path).wait(float(plan.get("seconds", 120)))
        return False
    if mode == "hang":
        # Hold the connection without a byte until the client gives up.
        deadline = time.time() + float(plan.get("seconds", 120))
        while time.time() < deadline:
            time.sleep(0.05)
            if h.server.stopping:
                break
        h.close_connection = True
        return
    if mode in ("trickle", "cut"):
        h.send_response(status)
        h.send_header("Content-Type", ctype)
        h.send_header("Content-Length", str(len(body) + (100 if mode == "cut" else 0)))
        h.end_headers()
        h.wfile.flush()
        if mode == "cut":
            h.wfile.write(body)
            h.wfile.flush()
            h.close_connection = True
            return
        interval = float(plan.get("interval", 0.2))
        try:
            for b in body:
                h.wfile.write(bytes([b]))
                h.wfile.flush()
                time.sleep(interval)
        except OSError:
            pass
        h.close_connection = True
        return
    ex.answer(status, body, ctype, plan.get("headers"))
    return True


# The maker's service ------------------------------------------------------------------------

def get_config(ex):
    with ex.service.lock:
        cfg = ex.service.config
    ex.answer_json(cfg)


def auth_start(ex):
    port = ex.query.get("port", [""])[0]
    challenge = ex.query.get("challenge", [""])[0]
    if not port.isdigit() or not challenge:
        return ex.answer(400, "port and challenge are required")
    code = secrets.token_urlsafe(18)
    with ex.service.lock:
        ex.service.codes[code] = challenge
    # Approves at once: the browser goes straight back to the program's loopback listener.
    ex.redirect(f"http://127.0.0.1:{port}/?code={code}")


def auth_exchange(ex):
    req = ex.json_body()
    if not isinstance(req, dict) or not isinstance(req.get("code"), str) or not isinstance(req.get("verifier"), str):
        return ex.answer(400, "expected {code, verifier}")
    with ex.service.lock:
        challenge = ex.service.codes.pop(req["code"], None)
    if challenge is None:
        return ex.answer(400, "unknown or used code")
    if pkce_challenge(req["verifier"]) != challenge:
        return ex.answer(400, "verifier does not match the challenge")
    ex.answer_json({"jws": ex.service.new_token()})


def bootstrap(ex):
    auth = ex.headers.get("Authorization", "")
    token = auth[len("Bearer "):] if auth.startswith("Bearer ") else None
    with ex.service.lock:
        known = token in ex.service.tokens
        record = ex.service.bootstrap
        refresh = ex.service.refresh
    if not known:
        return ex.answer(401, "invalid or expired session")
    host = ex.headers.get("Host", "127.0.0.1")
    info = record if record is not None else {
        "overlayUrl": f"http://{host}/overlay/",
        "zorbelUrl": f"http://{host}/zorbel/",
        "displayName": "StandInStreamer",
        "userId": "100200300",
        "internalUserId": "u-7f3a",
        "picture": f"http://{host}/overlay/avatar.svg",
    }
    info = dict(info)
    if refresh:
        info["refreshedJws"] = ex.service.new_token()
    ex.answer_json(info)


# The sample overlay page ----------------------------------------------------------------------

OVERLAY_PAGE = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Stand-in overlay</title>
<style>
html,body{margin:0;height:100%;background:transparent;overflow:hidden;font-family:sans-serif}
.sticker{position:absolute;width:96px;height:96px;animation:drop 3s ease-in-out infinite alternate;
 filter:drop-shadow(2px 4px 0 rgba(0,0,0,.4))}
.label{position:absolute;left:20px;bottom:20px;color:#fff;background:rgba(44,26,92,.8);
 padding:8px 14px;border-radius:10px;font-weight:700}
@keyframes drop{from{transform:translateY(-20px) rotate(-8deg)}to{transform:translateY(20px) rotate(8deg)}}
</style></head><body>
<img class="sticker" alt="party" style="left:10%;top:20%" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 96 96'%3E%3Cpath d='M14 86 36 26l34 34z' fill='%23ffb300' stroke='%23a15c00' stroke-width='3'/%3E%3Cpath d='M24 60l8 8M30 44l16 16' stroke='%23e53935' stroke-width='6'/%3E%3Ccircle cx='62' cy='18' r='6' fill='%2341caff'/%3E%3Ccircle cx='80' cy='36' r='5' fill='%23ff4fa3'/%3E%3Cpath d='M50 30q6-14 18-10M66 48q14-6 20 4' stroke='%237c4dff' stroke-width='5' fill='none' stroke-linecap='round'/%3E%3C/svg%3E">
<img class="sticker" alt="star" style="left:40%;top:45%;animation-delay:-1s" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 96 96'%3E%3Cpath d='M48 6l12 28 30 3-23 20 7 30-26-16-26 16 7-30L6 37l30-3z' fill='%23ffd23f' stroke='%23c98a00' stroke-width='4' stroke-linejoin='round'/%3E%3Ccircle cx='38' cy='48' r='4' fill='%232c1a5c'/%3E%3Ccircle cx='58' cy='48' r='4' fill='%232c1a5c'/%3E%3Cpath d='M40 60q8 7 16 0' stroke='%232c1a5c' stroke-width='4' fill='none' stroke-linecap='round'/%3E%3C/svg%3E">
<img class="sticker" alt="fire" style="left:70%;top:25%;animation-delay:-2s" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 96 96'%3E%3Cpath d='M48 90c-20 0-32-14-30-32 2-16 14-22 14-40 12 8 18 18 18 28 4-6 6-12 6-18 14 10 22 26 20 40-2 14-12 22-28 22z' fill='%23ff5722'/%3E%3Cpath d='M48 90c-10 0-16-7-15-16 1-8 8-12 10-20 8 6 10 12 10 16 3-3 4-6 5-9 6 6 8 12 7 17-1 7-7 12-17 12z' fill='%23ffc107'/%3E%3C/svg%3E">
<img class="sticker" alt="boom" style="left:25%;top:70%;animation-delay:-.5s" src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 96 96'%3E%3Cpath d='M48 4l9 24 22-14-8 25 25 3-22 13 18 19-26-4 2 26-20-18-20 18 2-26-26 4 18-19L0 48l25-3-8-25 22 14z' fill='%23ff4fa3' stroke='%239c1459' stroke-width='3' stroke-linejoin='round'/%3E%3Cpath d='M48 26l6 14 14-4-8 12 12 8-15 1 1 15-10-10-10 10 1-15-15-1 12-8-8-12 14 4z' fill='%23fff176'/%3E%3C/svg%3E">
<div class="label">Stand-in overlay: stickers and a sound every few seconds</div>
<audio id="pop" src="pop.wav" preload="auto"></audio>
<script>
const pop = document.getElementById('pop');
function play() { pop.currentTime = 0; pop.play().catch(() => {}); }
setInterval(play, 4000);
play();
</script>
</body></html>
"""

AVATAR_SVG = """<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64">
<circle cx="32" cy="32" r="30" fill="#41caff"/><circle cx="24" cy="26" r="5" fill="#2c1a5c"/>
<circle cx="40" cy="26" r="5" fill="#2c1a5c"/><path d="M20 40q12 10 24 0" stroke="#2c1a5c" stroke-width="4" fill="none"/>
</svg>"""


def pop_wav():
    rate, seconds = 22050, 0.25
    frames = io.BytesIO()
    with wave.open(frames, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        n = int(rate * seconds)
        data = b"".join(
            struct.pack("<h", int(12000 * math.exp(-8 * i / n) * math.sin(2 * math.pi * (880 - 400 * i / n) * i / rate)))
            for i in range(n))
        w.writeframes(data)
    return frames.getvalue()


POP_WAV = pop_wav()


def overlay_page(ex):
    ex.answer(200, OVERLAY_PAGE, "text/html; charset=utf-8")


def overlay_sound(ex):
    ex.answer(200, POP_WAV, "audio/wav")


def avatar(ex):
    ex.answer(200, AVATAR_SVG, "image/svg+xml")


# Control API ----------------------------------------------------------------------------------

def control_next(ex):
    plan = ex.json_body()
    if not isinstance(plan, dict) or not isinstance(plan.get("path"), str):
        return ex.answer(400, "expected {path, ...}")
    with ex.service.lock:
        ex.service.queued.setdefault(plan["path"], []).append(plan)
    ex.answer_json({"queued": True})


def control_set(ex):
    plan = ex.json_body()
    if not isinstance(plan, dict):
        return ex.answer(400, "expected an object")
    with ex.service.lock:
        if "config" in plan:
            ex.service.config = plan["config"]
        if "bootstrap" in plan:
            ex.service.bootstrap = plan["bootstrap"]
        if "refresh" in plan:
            ex.service.refresh = bool(plan["refresh"])
        for t in plan.get("tokens", []):
            ex.service.tokens.add(t)
        ex.service.save_locked()
    ex.answer_json({"ok": True})


def control_release(ex):
    plan = ex.json_body()
    if not isinstance(plan, dict) or not isinstance(plan.get("path"), str):
        return ex.answer(400, "expected {path}")
    ex.service.release_event(plan["path"]).set()
    ex.answer_json({"ok": True})


def control_reset(ex):
    ex.service.reset()
    ex.answer_json({"ok": True})


def control_log(ex):
    with ex.service.lock:
        entries = list(ex.service.log)
    ex.answer_json(entries)


def build_service(state_file=None):
    s = Service(state_file)
    s.route("GET", "/cms2/desktop/config", get_config)
    s.route("GET", "/cms2/desktop/auth/start", auth_start)
    s.route("POST", "/cms2/desktop/auth/exchange", auth_exchange)
    s.route("GET", "/cms2/desktop/bootstrap", bootstrap)
    s.route("GET", "/overlay/", overlay_page)
    s.route("GET", "/overlay/pop.wav", overlay_sound)
    s.route("GET", "/overlay/avatar.svg", avatar)
    s.route("POST", "/__control/next", control_next)
    s.route("POST", "/__control/set", control_set)
    s.route("POST", "/__control/release", control_release)
    s.route("POST", "/__control/reset", control_reset)
    s.route("GET", "/__control/log", control_log)
    # Routes of other areas (analytics, updates) live in their own modules.
    for f in sorted(HERE.glob("routes_*.py")):
        plan = importlib.util.spec_from_file_location(f.stem, f)
        mod = importlib.util.module_from_spec(plan)
        plan.loader.exec_module(mod)
        mod.register(s)
    s.load()
    return s


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        if os.environ.get("VEYROLA_SERVICE_VERBOSE"):
            sys.stderr.write("stand-in: " + fmt % args + "\n")

    def handle_any(self, method):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        ex = Exchange(self, method, body)
        service = self.server.service
        if not ex.path.startswith("/__control/"):
            with service.lock:
                service.log.append({
                    "method": method, "path": ex.path, "query": {k: v[0] for k, v in ex.query.items()},
                    "headers": {k: v for k, v in self.headers.items()},
                    "body": body.decode("utf-8", "replace"),
                })
            queued = service.take_queued(ex.path)
            if queued is not None and play_queued(ex, queued) is not False:
                return
        handler = service.routes.get((method, ex.path))
        if handler is None:
            return ex.answer(404, "no such route")
        handler(ex)

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    stopping = False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--state", help="file that keeps the sessions and settings across restarts")
    args = ap.parse_args()
    try:
        server = Server((args.host, args.port), Handler)
    except OSError as e:
        sys.exit(f"service.py: cannot listen on {args.host}:{args.port}: {e.strerror}")
    server.service = build_service(args.state)
    print(f"READY {server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping = True
        server.server_close()


if __name__ == "__main__":
    main()
