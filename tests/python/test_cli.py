"""The kiv-file command line, run as `python -m kiv_file_rs` in a child
process."""

from __future__ import annotations

import importlib.machinery
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

import kiv_file_rs
from conftest import dataset, part10_bytes

ROOT = Path(__file__).parents[2]
UID = "1.2.826.0.1.3680043.8.498"  # a root long enough to hash
# The folder that holds the package, absolute: the children run elsewhere.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [str(Path(kiv_file_rs.__file__).resolve().parents[1])] + os.environ.get("PYTHONPATH", "").split(os.pathsep)))

PROFILE = """\
version: 1
name: test
dicom:
  file-filter: ["*.dcm", "IMG*"]
  fields:
    - name: PatientName
      replace-with: REMOVED
    - name: PatientID
      hash: true
    - name: StudyInstanceUID
      hashuid: true
  filenames:
    - input-regex: '^IMG(?P<n>\\d+)\\.dcm$'
      output: 'image_{n}.dcm'
"""


def kiv(*args, cwd=ROOT) -> subprocess.CompletedProcess:
    run = subprocess.run([sys.executable, "-m", "kiv_file_rs", *map(str, args)], env=ENV, cwd=cwd,
                         capture_output=True, text=True, timeout=600)
    assert "Traceback" not in run.stderr, run.stderr
    return run


def image(patient_id="PID1", series=f"{UID}.101", instance=1, **extra) -> bytes:
    elements = dict(PatientName="DOE^JOHN", PatientID=patient_id, StudyInstanceUID=f"{UID}.100",
                    SeriesInstanceUID=series, SOPInstanceUID=f"{series}.{instance}", InstanceNumber=instance,
                    Modality="CT", StudyDescription="HEAD", SeriesNumber=2, SeriesDescription="AXIAL",
                    Rows=4, Columns=4, ImageOrientationPatient=[1, 0, 0, 0, 1, 0],
                    ImagePositionPatient=[0, 0, instance])
    return part10_bytes(dataset(**{**elements, **extra}))


# ---- the package -----------------------------------------------------------

def test_the_extension_stays_the_top_level_module_and_runs_with_dash_m():
    assert kiv_file_rs.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert kiv_file_rs.__all__ == ["dcm"]
    run = kiv("--help")
    assert run.returncode == 0
    assert run.stdout.startswith("usage: kiv-file")
    for command in ("inspect", "profile"):
        assert command in run.stdout


@pytest.mark.parametrize("command", [["inspect"], ["profile"], ["profile", "validate"]])
def test_every_command_has_help(command):
    run = kiv(*command, "--help")
    assert run.returncode == 0
    assert run.stdout.startswith(f"usage: kiv-file {' '.join(command)}")


def test_usage_errors_exit_2():
    run = kiv("inspect")
    assert run.returncode == 2
    assert "the following arguments are required: FILE" in run.stderr


# ---- profile ---------------------------------------------------------------

def test_profile_validate(tmp_path):
    run = kiv("profile", "validate", "examples/profile.yaml")
    assert run.returncode == 0
    assert run.stdout.strip() == "examples/profile.yaml: valid"

    typo = tmp_path / "typo.yaml"
    typo.write_text("dicom:\n  remove-privat-tags: true\n")
    run = kiv("profile", "validate", typo)
    assert run.returncode == 1
    assert ("error: dicom.remove-privat-tags: unknown key — did you mean 'dicom.remove-private-tags'?"
            in run.stdout)

    run = kiv("profile", "validate", tmp_path / "missing.yaml")
    assert run.returncode == 2
    assert "no profile file" in run.stderr and "missing.yaml" in run.stderr


def test_profile_schema():
    run = kiv("profile", "schema")
    assert run.returncode == 0
    assert json.loads(run.stdout)["title"] == "DeidProfile"


# ---- inspect ---------------------------------------------------------------

def test_inspect_table_and_json(tmp_path):
    path = tmp_path / "a.dcm"
    path.write_bytes(image())
    run = kiv("inspect", path)
    assert run.returncode == 0
    lines = run.stdout.splitlines()
    assert lines[0].split() == ["KEYWORD", "VALUE"]
    assert ["PatientName", "DOE^JOHN"] in [ln.split() for ln in lines]
    row = next(ln for ln in lines if ln.startswith("ImageOrientationPatient"))
    assert row.split() == ["ImageOrientationPatient", "1.0\\0.0\\0.0\\0.0\\1.0\\0.0"]
    # Aligned: every value starts in one column.
    assert len({len(ln) - len(ln.split(None, 1)[1]) for ln in lines}) == 1

    [one] = json.loads(kiv("inspect", "--json", path).stdout)
    assert one["file"] == str(path)
    assert one["header"]["PatientName"] == "DOE^JOHN"
    assert one["header"]["Rows"] == 4

    [full] = json.loads(kiv("inspect", "--full", "--json", path).stdout)
    rows = {r["path"]: r for r in full["elements"]}
    assert rows["PatientID"]["tag"] == "(0010,0020)" and rows["PatientID"]["value"] == "PID1"


def test_inspect_names_the_file_it_cannot_read(tmp_path):
    good, bad = tmp_path / "a.dcm", tmp_path / "notes.txt"
    good.write_bytes(image())
    bad.write_text("not DICOM\n" * 20)
    run = kiv("inspect", good, bad, tmp_path / "missing.dcm")
    assert run.returncode == 1
    assert f"== {good}" in run.stdout and "DOE^JOHN" in run.stdout
    assert f"{bad}: File does not appear to be valid DICOM format" in run.stderr
    assert f"{tmp_path / 'missing.dcm'}: Could not open file" in run.stderr


def test_control_characters_of_a_file_do_not_reach_the_terminal(tmp_path):
    path = tmp_path / "a.dcm"
    path.write_bytes(part10_bytes(dataset(PatientName="A\x1b[2JB", PatientID="1")))
    run = kiv("inspect", path)
    assert "\x1b" not in run.stdout
    assert "A\\x1b[2JB" in run.stdout
