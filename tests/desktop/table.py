# Prints the matrix of a desktop test run: desktop × check → pass, FAIL, skip or "did not run", then
# why each skipped check was skipped. Usage: table.py OUT_DIR DESKTOP… (OUT_DIR holds each desktop's
# gtest JSON report, DESKTOP.json, and its output, DESKTOP.txt).
import json, os, sys
out, desktops = sys.argv[1], sys.argv[2:]
results, checks = {}, []
for d in desktops:
    try:
        report = json.load(open(os.path.join(out, d + ".json")))
    except (OSError, ValueError):
        results[d] = None
        continue
    for suite in report.get("testsuites", []):
        for t in suite.get("testsuite", []):
            name = suite["name"] + "." + t["name"]
            if name not in checks:
                checks.append(name)
            if t.get("result") == "SKIPPED" or t.get("status") == "NOTRUN":
                mark = "skip"
            else:
                mark = "FAIL" if t.get("failures") else "pass"
            results.setdefault(d, {})[name] = mark
width = max(len(c) for c in checks) if checks else 10
print()
print("check".ljust(width), *[d.ljust(14) for d in desktops])
for c in checks:
    print(c.ljust(width), *[((results.get(d) or {}).get(c, "did not run")).ljust(14) for d in desktops])
# Why a check was skipped: the line after gtest's "Skipped".
for d in desktops:
    try:
        lines = open(os.path.join(out, d + ".txt"), errors="replace").read().splitlines()
    except OSError:
        continue
    for i, line in enumerate(lines):
        if line.endswith(": Skipped") and i + 1 < len(lines):
            print("skipped on %s: %s" % (d, lines[i + 1].strip()))
