"""Writes the type stubs of the module (python/kiv_file_rs-stubs/) with
nanobind's stub generator, from the built module and python/stubs.pat.

    PYTHONPATH=build/dev .venv/bin/python tools/gen_stubs.py [--check]

With --check nothing is written: it exits 1, showing the difference, when the
committed stubs are not what the built module gives (the tests run this).
"""

from __future__ import annotations

import difflib
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
STUBS = ROOT / "python" / "kiv_file_rs-stubs"
FILES = ("__init__.pyi", "dcm.pyi")


def generate() -> dict[str, str]:
    """The stub files the built module gives, by name."""
    with tempfile.TemporaryDirectory() as out:
        subprocess.run([sys.executable, "-m", "nanobind.stubgen", "-q", "-m", "kiv_file_rs", "-r",
                        "-p", str(ROOT / "python" / "stubs.pat"), "-O", out], check=True)
        return {name: (Path(out) / "kiv_file_rs" / name).read_text() for name in FILES}


def main() -> int:
    generated = generate()
    if "--check" not in sys.argv[1:]:
        for name, text in generated.items():
            (STUBS / name).write_text(text)
        return 0
    stale = False
    for name, text in generated.items():
        committed = (STUBS / name).read_text()
        if committed != text:
            stale = True
            sys.stdout.writelines(difflib.unified_diff(committed.splitlines(True), text.splitlines(True),
                                                       f"committed/{name}", f"generated/{name}"))
    if stale:
        print("\nthe stubs are stale: regenerate them with tools/gen_stubs.py")
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
