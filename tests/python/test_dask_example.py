"""examples/dask_deid.py: on a tree of DICOM files, the same outputs, byte for
byte and name for name, as `kiv-file deid`; read back with pydicom."""

from __future__ import annotations

import os
import subprocess
import sys
from pathlib import Path

import pydicom
from pydicom.data import get_testdata_file

import kiv_file_rs

ROOT = Path(__file__).parents[2]
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [str(Path(kiv_file_rs.__file__).resolve().parents[1])]
    + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))
# It renames *.dcm to *_anon.dcm, and its file-filter takes *.dcm and *.DCM only.
PROFILE = ROOT / "examples" / "profile.yaml"
SAMPLES = ROOT / "samples"


def pydicom_file(name: str) -> Path:
    return Path(get_testdata_file(name))


# input: (its bytes, or the file they come from; its output, None when skipped or failed)
TREE = {
    "bare_implicit.dcm": (SAMPLES / "bare_implicit.dcm", "bare_implicit_anon.dcm"),
    "ct/ct_explicit.dcm": (SAMPLES / "ct_explicit.dcm", "ct/ct_explicit_anon.dcm"),
    "ct/nested/truncated.dcm": (SAMPLES / "truncated.dcm", "ct/nested/truncated_anon.dcm"),
    "mr/latin1_names.dcm": (SAMPLES / "latin1_names.dcm", "mr/latin1_names_anon.dcm"),
    "mr/mr_implicit.dcm": (SAMPLES / "mr_implicit.dcm", "mr/mr_implicit_anon.dcm"),
    "mr/deep/er/utf8_names.dcm": (SAMPLES / "utf8_names.dcm", "mr/deep/er/utf8_names_anon.dcm"),
    "pydicom/CT_small.dcm": (pydicom_file("CT_small.dcm"), "pydicom/CT_small_anon.dcm"),
    "pydicom/rt/rtplan.dcm": (pydicom_file("rtplan.dcm"), "pydicom/rt/rtplan_anon.dcm"),
    "pydicom/MR_SMALL.DCM": (pydicom_file("MR_small.dcm"), "pydicom/MR_SMALL.DCM"),  # no rule matches
    "pydicom/CT_small": (pydicom_file("CT_small.dcm"), None),  # DICOM by content, filtered out
    "notes.txt": (b"not an image\n", None),                # not DICOM
    "broken.dcm": (b"DICM" * 10, None),                    # DICOM by name, unreadable: fails
}


def run(*args) -> subprocess.CompletedProcess:
    done = subprocess.run([sys.executable, *map(str, args)], env=ENV, cwd=ROOT,
                          capture_output=True, text=True, timeout=300)
    assert "Traceback" not in done.stderr, done.stderr
    return done


def files(root: Path) -> dict[str, bytes]:
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def test_the_dask_example_writes_what_the_command_writes(tmp_path):
    inputs = tmp_path / "in"
    for rel, (content, _) in TREE.items():
        (inputs / rel).parent.mkdir(parents=True, exist_ok=True)
        (inputs / rel).write_bytes(content if isinstance(content, bytes) else content.read_bytes())

    example = run(ROOT / "examples" / "dask_deid.py", "--profile", PROFILE, inputs, tmp_path / "dask")
    command = run("-m", "kiv_file_rs", "deid", "--profile", PROFILE, inputs, tmp_path / "command",
                  "--workers", "1")

    assert command.returncode == example.returncode == 1, (command.stderr, example.stderr)
    assert example.stdout.splitlines() == [
        f"written: 9 files into {tmp_path / 'dask'}",
        "skipped: 2 (filtered out by the profile's file-filter: 1, not DICOM: 1)",
        "failed: 1"]
    assert example.stderr.startswith(f"{inputs / 'broken.dcm'}: "), example.stderr
    outputs = files(tmp_path / "dask")
    assert sorted(outputs) == sorted(out for _, out in TREE.values() if out)
    assert outputs == files(tmp_path / "command")
    for rel, (_, out) in TREE.items():
        if out is not None:
            before = pydicom.dcmread(inputs / rel, force=True)
            after = pydicom.dcmread(tmp_path / "dask" / out)
            assert after.PatientName == "REMOVED" != before.PatientName
            assert after.StudyInstanceUID != before.StudyInstanceUID
