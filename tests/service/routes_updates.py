"""Stand-in routes for analytics ("/track") and the self-updater (manifest and package).

The manifest lives at "/{service host}/veyrola/latest.json" for the hosts in MANIFEST_HOSTS. By
default it offers the running version, so a check finds nothing; a test offers a release with
  POST /__control/update {"version": "2.1.0", "notes": "…", "package": "<base64>", "signature": "<base64 .minisig>"}
and the package is then served from "/packages/veyrola"; "package_file": "<path>" in place of
"package" serves that file as it is when asked for (the demo's offer, scripts/demo-update). A hostile package server is played with a
"serve" key in that plan:
  {"mode": "huge", "size": 8589934592}  announces that size and sends zeros until the client leaves
  {"mode": "endless"}                   no Content-Length, zeros until the client leaves
  {"mode": "slow", "rate": 100}         the package at `rate` bytes a second
  {"mode": "cut", "at": 1000}           announces the whole package, sends `at` bytes and hangs up
  {"mode": "status", "status": 403, "body": "…"}  an error answer with that body
"""
import base64
import json
import platform
import time

MANIFEST_HOSTS = ("127.0.0.1", "localhost")
PLATFORM = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}.get(platform.machine(), "linux-" + platform.machine())


def no_release():
    return {"version": "2.0.9", "notes": None, "package": b"", "signature": ""}


def release_to_json(release):
    return dict(release, package=base64.b64encode(release["package"]).decode("ascii"))


def release_from_json(value):
    return dict(value, package=base64.b64decode(value.get("package", "")))


def register(service):
    # The offered release is part of the state a reset clears and the state file keeps.
    service.keep("release", no_release, release_to_json, release_from_json)

    def track(ex):
        ex.answer(200, "1")

    def manifest(ex):
        host = ex.headers.get("Host", "127.0.0.1")
        with service.lock:
            release = dict(service.release)
        body = {"version": release["version"], "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {PLATFORM: {"url": f"http://{host}/packages/veyrola", "signature": release["signature"]}}}
        if release["notes"] is not None:
            body["notes"] = release["notes"]
        ex.answer_json(body)

    def package(ex):
        with service.lock:
            data = service.release["package"]
            package_file = service.release.get("package_file")
            serve = dict(service.release.get("serve") or {})
        if package_file:
            try:
                with open(package_file, "rb") as f:
                    data = f.read()
            except OSError as e:
                return ex.answer(404, f"package file {package_file}: {e.strerror}")
        mode = serve.get("mode", "normal")
        if mode == "normal":
            return ex.answer(200, data, "application/octet-stream")
        if mode == "status":
            return ex.answer(int(serve.get("status", 403)), serve.get("body", ""), "text/html")
        h = ex.handler
        h.close_connection = True
        h.send_response(200)
        h.send_header("Content-Type", "application/octet-stream")
        if mode == "huge":
            h.send_header("Content-Length", str(int(serve.get("size", 8 << 30))))
        elif mode in ("slow", "cut"):
            h.send_header("Content-Length", str(len(data)))
        h.send_header("Connection", "close")
        h.end_headers()
        try:
            if mode in ("huge", "endless"):
                zeros = bytes(64 * 1024)
                deadline = time.time() + 600
                while time.time() < deadline and not h.server.stopping:
                    h.wfile.write(zeros)
            elif mode == "slow":
                rate = max(1, int(serve.get("rate", 100)))
                for at in range(0, len(data), rate):
                    if h.server.stopping:
                        break
                    h.wfile.write(data[at:at + rate])
                    h.wfile.flush()
                    time.sleep(1)
            elif mode == "cut":
                h.wfile.write(data[:int(serve.get("at", len(data) // 2))])
                h.wfile.flush()
        except OSError:
            pass  # the client gave up, as it should

    def control_update(ex):
        plan = ex.json_body()
        if not isinstance(plan, dict) or not isinstance(plan.get("version"), str):
            return ex.answer(400, "expected {version, notes, package, signature, serve}")
        with service.lock:
            service.release = {"version": plan["version"], "notes": plan.get("notes"),
                               "package": base64.b64decode(plan.get("package", "")),
                               "package_file": plan.get("package_file"),
                               "signature": plan.get("signature", ""), "serve": plan.get("serve")}
            service.save_locked()
        ex.answer_json({"ok": True})

    service.route("POST", "/track", track)
    for host in MANIFEST_HOSTS:
        service.route("GET", f"/{host}/veyrola/latest.json", manifest)
    service.route("GET", "/packages/veyrola", package)
    service.route("POST", "/__control/update", control_update)
