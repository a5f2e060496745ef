"""Stand-in routes for analytics ("/track") and the self-updater (manifest and package).

The manifest lives at "/{service host}/veyrola/latest.json" for the hosts in MANIFEST_HOSTS. By
default it offers the running version, so a check finds nothing; a test offers a release with
  POST /__control/update {"version": "2.1.0", "notes": "…", "package": "<base64>", "signature": "<base64 .minisig>"}
and the package is then served from "/packages/veyrola".
"""
import base64
import json
import platform

MANIFEST_HOSTS = ("127.0.0.1", "localhost")
PLATFORM = {"x86_64": "linux-x86_64", "aarch64": "linux-aarch64"}.get(platform.machine(), "linux-" + platform.machine())


def register(service):
    service.release = {"version": "2.0.9", "notes": None, "package": b"", "signature": ""}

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
        ex.answer(200, data, "application/octet-stream")

    def control_update(ex):
        plan = ex.json_body()
        if not isinstance(plan, dict) or not isinstance(plan.get("version"), str):
            return ex.answer(400, "expected {version, notes, package, signature}")
        with service.lock:
            service.release = {"version": plan["version"], "notes": plan.get("notes"),
                               "package": base64.b64decode(plan.get("package", "")),
                               "signature": plan.get("signature", "")}
        ex.answer_json({"ok": True})

    service.route("POST", "/track", track)
    for host in MANIFEST_HOSTS:
        service.route("GET", f"/{host}/veyrola/latest.json", manifest)
    service.route("GET", "/packages/veyrola", package)
    service.route("POST", "/__control/update", control_update)
