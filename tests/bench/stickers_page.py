"""Writes the stand-in service's sample overlay page (moving stickers with shadows and a sound every
few seconds, tests/service/service.py) into a folder, for the benchmarks to serve as files.
Usage: python3 tests/bench/stickers_page.py FOLDER"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "service"))
import service  # noqa: E402

folder = sys.argv[1]
os.makedirs(folder, exist_ok=True)
with open(os.path.join(folder, "index.html"), "w") as f:
    f.write(service.OVERLAY_PAGE)
with open(os.path.join(folder, "pop.wav"), "wb") as f:
    f.write(service.POP_WAV)
