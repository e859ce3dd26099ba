"""The type stubs: generated from the built module, and useful to a type checker."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import kiv_file_rs

ROOT = Path(__file__).parents[2]


def test_committed_stubs_are_what_the_module_gives():
    env = dict(os.environ, PYTHONPATH=str(Path(kiv_file_rs.__file__).parents[1]))  # the folder that holds the package
    run = subprocess.run([sys.executable, str(ROOT / "tools" / "gen_stubs.py"), "--check"],
                         env=env, capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr


GOOD = """
from pathlib import Path
from kiv_file_rs import dcm

header = dcm.parse_header(Path("a.dcm").read_bytes(), include_tags=["PatientID"])
rows = dcm.parse_header_full(b"")
depth: int = rows[0]["depth"]
groups = dcm.group_series([("a.dcm", header)], ["SeriesInstanceUID"], True)
paths: list[str] = groups[0].paths
errors: list[str] = dcm.DeidProfile.from_yaml("{}").validate()["errors"]
"""

BAD = """
from kiv_file_rs import dcm

dcm.parse_header("not bytes")
dcm.read_until_pixels("a.dcm", stop_tags=[("8", "18")])
dcm.group_series([("a.dcm", {})], ["SeriesInstanceUID"], "yes")
"""


@pytest.mark.skipif(shutil.which("mypy", path=str(Path(sys.executable).parent)) is None,
                    reason="mypy is not installed beside this Python")
def test_mypy_accepts_real_use_and_refuses_wrong_argument_types(tmp_path):
    shutil.copytree(ROOT / "python" / "kiv_file_rs-stubs", tmp_path / "stubs" / "kiv_file_rs")

    def mypy(source: str) -> subprocess.CompletedProcess:
        script = tmp_path / "script.py"
        script.write_text(source)
        return subprocess.run([sys.executable, "-m", "mypy", "--no-incremental", "--strict", str(script)],
                              env=dict(os.environ, MYPYPATH=str(tmp_path / "stubs")),
                              capture_output=True, text=True, cwd=tmp_path)

    good = mypy(GOOD)
    assert good.returncode == 0, good.stdout
    bad = mypy(BAD)
    assert bad.returncode == 1
    assert 'Argument 1 to "parse_header" has incompatible type "str"; expected "bytes"' in bad.stdout
    assert 'List item 0 has incompatible type "tuple[str, str]"; expected "tuple[int, int]"' in bad.stdout
    assert 'Argument 3 to "group_series" has incompatible type "str"; expected "bool"' in bad.stdout
