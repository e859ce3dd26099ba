"""The kiv-file command line, run as `python -m kiv_file_rs` in a child
process; its outputs read back with pydicom and dcmdump."""

from __future__ import annotations

import csv
import hashlib
import importlib.machinery
import json
import os
import shutil
import stat
import subprocess
import sys
from pathlib import Path

import pydicom
import pytest

import kiv_file_rs
from conftest import dataset, part10_bytes

ROOT = Path(__file__).parents[2]
UID = "1.2.826.0.1.3680043.8.498"  # a root long enough to hash
# The folder that holds the package first, every entry absolute: the children
# may run in another folder.
ENV = dict(os.environ, PYTHONPATH=os.pathsep.join(
    [str(Path(kiv_file_rs.__file__).resolve().parents[1])]
    + [os.path.abspath(p) for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p]))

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


@pytest.fixture
def tree(tmp_path) -> Path:
    """Two renamed images, a DICOM file found by its content, one the filter
    leaves out, a text file."""
    root = tmp_path / "in"
    (root / "a").mkdir(parents=True)
    (root / "b" / "nested" / "c").mkdir(parents=True)
    (root / "a" / "IMG1.dcm").write_bytes(image(instance=1))
    (root / "a" / "IMG2.dcm").write_bytes(image(instance=2, StudyDate="20240102"))
    (root / "b" / "nested" / "c" / "IMG3").write_bytes(image(instance=3))
    (root / "b" / "scout.dicom").write_bytes(image(instance=4))
    (root / "notes.txt").write_text("not an image\n")
    return root


@pytest.fixture
def profile(tmp_path) -> Path:
    path = tmp_path / "profile.yaml"
    path.write_text(PROFILE)
    return path


def digest(root: Path) -> dict[str, str]:
    return {str(p.relative_to(root)): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in sorted(root.rglob("*")) if p.is_file()}


def files(root: Path) -> list[str]:
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


# ---- the package -----------------------------------------------------------

def test_the_extension_stays_the_top_level_module_and_runs_with_dash_m():
    assert kiv_file_rs.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES))
    assert kiv_file_rs.__all__ == ["dcm"]
    run = kiv("--help")
    assert run.returncode == 0
    assert run.stdout.startswith("usage: kiv-file")
    for command in ("deid", "inspect", "group", "profile"):
        assert command in run.stdout


@pytest.mark.parametrize("command", [["deid"], ["inspect"], ["group"], ["profile"], ["profile", "validate"]])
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


# ---- deid ------------------------------------------------------------------

def test_deid_of_a_tree(tree, profile, tmp_path):
    before = digest(tree)
    out = tmp_path / "out"
    report = tmp_path / "report.csv"
    run = kiv("deid", "--profile", profile, tree, out, "--report", report, "--workers", "1")
    assert run.returncode == 0, run.stderr
    # Renamed by the rule, found by content, relative folders kept; the
    # filtered and the text file left out.
    assert files(out) == ["a/image_1.dcm", "a/image_2.dcm", "b/nested/c/IMG3"]
    for path in out.rglob("*"):
        if path.is_file():
            ds = pydicom.dcmread(path)
            assert ds.PatientName == "REMOVED"
            assert ds.PatientID not in ("", "PID1")
            if shutil.which("dcmdump"):
                dump = subprocess.run(["dcmdump", "-q", str(path)], capture_output=True, text=True)
                assert dump.returncode == 0 and dump.stderr == "", dump.stderr
                assert "REMOVED" in dump.stdout
    assert digest(tree) == before  # the inputs are only read
    assert run.stdout.splitlines() == [
        f"written: 3 files into {out}",
        "skipped: 2 (filtered out by the profile's file-filter: 1, not DICOM: 1)",
        "failed: 0",
        f"report: {report}, {len(list(csv.reader(report.open()))) - 1} rows; it holds original values, "
        "readable by its owner only (0600)",
    ]
    assert stat.S_IMODE(report.stat().st_mode) == 0o600
    rows = list(csv.DictReader(report.open()))
    assert list(rows[0]) == ["file", "path", "action", "selector", "value_before", "value_after"]
    assert {"file": "a/IMG1.dcm", "path": "PatientName", "action": "replace-with", "selector": "PatientName",
            "value_before": "DOE^JOHN", "value_after": "REMOVED"} in rows
    # In input order.
    assert [r["file"] for r in rows] == sorted((r["file"] for r in rows), key=lambda f: f.split("/"))
    assert {r["file"] for r in rows} == {"a/IMG1.dcm", "a/IMG2.dcm", "b/nested/c/IMG3"}


def test_report_as_json_lines_without_values(tree, profile, tmp_path):
    report = tmp_path / "report.jsonl"
    run = kiv("deid", "--profile", profile, tree, tmp_path / "out", "--report", report,
              "--report-values", "omit")
    assert run.returncode == 0, run.stderr
    assert "without values, readable by its owner only" in run.stdout
    assert stat.S_IMODE(report.stat().st_mode) == 0o600
    rows = [json.loads(line) for line in report.read_text().splitlines()]
    assert {"file": "a/IMG1.dcm", "path": "PatientName", "action": "replace-with",
            "selector": "PatientName"} in rows
    assert all(list(r) == ["file", "path", "action", "selector"] for r in rows)
    assert "DOE" not in report.read_text() and "PID1" not in report.read_text()


def test_a_file_that_fails_is_named_and_the_others_are_written(tree, tmp_path):
    profile = tmp_path / "dates.yaml"
    profile.write_text(PROFILE.replace("  fields:\n", "  fields:\n    - name: StudyDate\n      hash: true\n"))
    # Only a/IMG2.dcm has a StudyDate, whose hash is no date.
    out = tmp_path / "out"
    run = kiv("deid", "--profile", profile, tree, out, "--report", tmp_path / "r.csv")
    assert run.returncode == 1
    [line] = run.stderr.splitlines()
    assert line.startswith(f"kiv-file: error: {tree / 'a' / 'IMG2.dcm'}: de-identification failed: ")
    assert "hash" in line
    assert files(out) == ["a/image_1.dcm", "b/nested/c/IMG3"]
    assert "failed: 1 (de-identification failed: 1)" in run.stdout.splitlines()
    assert "a/IMG2.dcm" not in (tmp_path / "r.csv").read_text()


@pytest.mark.parametrize("inside", [".", "sub", "a/deeper"])
def test_out_dir_in_or_inside_in_dir_is_refused(tree, profile, inside):
    before = digest(tree)
    run = kiv("deid", "--profile", profile, tree, tree / inside)
    assert run.returncode == 2
    assert "OUT_DIR" in run.stderr and "IN_DIR" in run.stderr
    assert digest(tree) == before
    assert not (tree / "sub").exists() and not (tree / "a" / "deeper").exists()


def test_outputs_are_not_overwritten_without_overwrite(tree, profile, tmp_path):
    out = tmp_path / "out"
    assert kiv("deid", "--profile", profile, tree, out).returncode == 0
    (out / "a" / "image_1.dcm").write_bytes(b"kept")
    run = kiv("deid", "--profile", profile, tree, out)
    assert run.returncode == 1
    assert f"output exists: {out / 'a' / 'image_1.dcm'}" in run.stderr
    assert "failed: 3 (output exists: 3)" in run.stdout
    assert (out / "a" / "image_1.dcm").read_bytes() == b"kept"

    run = kiv("deid", "--profile", profile, tree, out, "--overwrite")
    assert run.returncode == 0, run.stderr
    assert pydicom.dcmread(out / "a" / "image_1.dcm").PatientName == "REMOVED"
    assert not [p for p in out.rglob(".kiv-file-*")]  # no temporary file left


def test_two_inputs_onto_one_output_is_an_error(tree, tmp_path):
    profile = tmp_path / "same.yaml"
    profile.write_text(PROFILE.replace("'^IMG(?P<n>\\d+)\\.dcm$'", "'^IMG'").replace("image_{n}.dcm", "same.dcm"))
    out = tmp_path / "out"
    run = kiv("deid", "--profile", profile, tree, out, "--workers", "2")
    assert run.returncode == 1
    [line] = run.stderr.splitlines()
    assert line.startswith(f"kiv-file: error: {tree / 'a' / 'IMG2.dcm'}: name collision: "
                           f"would overwrite the output of a/IMG1.dcm")
    assert files(out) == ["a/same.dcm", "b/nested/c/same.dcm"]
    assert pydicom.dcmread(out / "a" / "same.dcm").InstanceNumber == 1


def test_dry_run_writes_nothing(tree, profile, tmp_path):
    out = tmp_path / "out"
    run = kiv("deid", "--profile", profile, tree, out, "--dry-run", "--report", tmp_path / "r.csv")
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[:3] == [f"would write {out / 'a' / 'image_1.dcm'}",
                                           f"would write {out / 'a' / 'image_2.dcm'}",
                                           f"would write {out / 'b' / 'nested' / 'c' / 'IMG3'}"]
    assert f"would write: 3 files into {out}" in run.stdout
    assert not out.exists() and not (tmp_path / "r.csv").exists()


def test_any_number_of_workers_gives_the_same_bytes(tree, profile, tmp_path):
    for n in (1, 2):
        assert kiv("deid", "--profile", profile, tree, tmp_path / f"out{n}", "--workers", n,
                   "--report", tmp_path / f"out{n}" / "report.jsonl").returncode == 0
    one, two = digest(tmp_path / "out1"), digest(tmp_path / "out2")
    assert len(one) == 4 and one == two


def test_bundled_basic_profile(tree, tmp_path):
    out = tmp_path / "out"
    run = kiv("deid", "--profile", "basic", tree, out)
    assert run.returncode == 0, run.stderr
    # No file-filter and no renaming: every DICOM file, under its own name.
    assert files(out) == ["a/IMG1.dcm", "a/IMG2.dcm", "b/nested/c/IMG3", "b/scout.dicom"]
    ds = pydicom.dcmread(out / "a" / "IMG1.dcm")
    assert ds.PatientName != "DOE^JOHN" and ds.PatientID != "PID1"


def test_an_unknown_profile_name_or_a_broken_profile_is_refused(tree, tmp_path):
    run = kiv("deid", "--profile", "nosuch", tree, tmp_path / "out")
    assert run.returncode == 2
    assert "no profile file nosuch, and no bundled profile of that name (bundled: basic)" in run.stderr
    broken = tmp_path / "broken.yaml"
    broken.write_text("dicom: [unclosed\n")
    run = kiv("deid", "--profile", broken, tree, tmp_path / "out")
    assert run.returncode == 2
    assert f"profile {broken}:" in run.stderr
    assert not (tmp_path / "out").exists()


def test_linked_folders_are_not_followed_and_special_files_are_skipped(tree, profile, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "IMG9.dcm").write_bytes(image(instance=9))
    (tree / "link").symlink_to(elsewhere)
    os.mkfifo(tree / "pipe.dcm")  # reading it would wait forever
    out = tmp_path / "out"
    run = kiv("deid", "--profile", profile, tree, out)
    assert run.returncode == 0, run.stderr
    assert files(out) == ["a/image_1.dcm", "a/image_2.dcm", "b/nested/c/IMG3"]
    assert ("skipped: 4 (filtered out by the profile's file-filter: 1, linked folder, not followed: 1, "
            "not DICOM: 1, not a regular file: 1)") in run.stdout.splitlines()


# ---- platform layout -------------------------------------------------------

def test_platform_layout_folders_come_from_the_deidentified_headers(tmp_path):
    root = tmp_path / "in"
    root.mkdir()
    # Two localizers (another orientation, position and size) before a stack of six.
    for n in (1, 2):
        (root / f"IMG{n}.dcm").write_bytes(image(patient_id="../../x", instance=n, Rows=2, Columns=2,
                                                 ImageOrientationPatient=[0, 1, 0, 0, 0, -1],
                                                 ImagePositionPatient=[0, 0, 0]))
    for n in range(3, 9):
        (root / f"IMG{n}.dcm").write_bytes(image(patient_id="../../x", instance=n,
                                                 ImagePositionPatient=[0, 0, 100 + 5 * n]))
    (root / "other.dcm").write_bytes(image(patient_id="", series=f"{UID}.109", StudyDescription=""))
    profile = tmp_path / "keep.yaml"
    profile.write_text("version: 1\ndicom:\n  fields:\n    - name: PatientName\n      replace-with: X\n")
    out = tmp_path / "work" / "out"
    run = kiv("deid", "--profile", profile, "--layout", "platform", root, out, "--report", tmp_path / "r.csv")
    assert run.returncode == 0, run.stderr
    report = (tmp_path / "r.csv").read_bytes()
    (tmp_path / "r.csv").unlink()
    # The hostile subject label stays one folder below OUT_DIR.
    assert files(tmp_path) == sorted(
        [f"in/IMG{n}.dcm" for n in range(1, 9)] + ["in/other.dcm", "keep.yaml"]
        + [f"work/out/.._.._x/HEAD/2 - AXIAL/IMG{n}.dcm" for n in range(3, 9)]
        + [f"work/out/.._.._x/HEAD/2 - AXIAL_localizer/IMG{n}.dcm" for n in (1, 2)]
        + ["work/out/unknown_subject/" + p for p in files(out / "unknown_subject")])
    [other] = files(out / "unknown_subject")
    assert other.endswith("/2 - AXIAL/other.dcm")
    assert pydicom.dcmread(out / ".._.._x" / "HEAD" / "2 - AXIAL" / "IMG3.dcm").PatientName == "X"
    # The same rows, in input order, as with the relative layout.
    assert kiv("deid", "--profile", profile, root, tmp_path / "flat", "--report", tmp_path / "r.csv",
               "--workers", "1").returncode == 0
    assert report == (tmp_path / "r.csv").read_bytes()
    assert report.count(b"replace-with") == 9


# ---- group -----------------------------------------------------------------

def test_group_table_and_json(tmp_path):
    for n in (1, 2):
        (tmp_path / f"a{n}.dcm").write_bytes(image(instance=n))
    (tmp_path / "sub").mkdir()
    (tmp_path / "sub" / "b.dcm").write_bytes(image(series=f"{UID}.102", SeriesNumber=3))
    (tmp_path / "notes.txt").write_text("text\n")
    run = kiv("group", tmp_path, "--json")
    assert run.returncode == 0, run.stderr
    groups = json.loads(run.stdout)
    assert [g["paths"] for g in groups] == [[str(tmp_path / "a1.dcm"), str(tmp_path / "a2.dcm")],
                                            [str(tmp_path / "sub" / "b.dcm")]]
    assert groups[0]["meta"]["subject.label"] == "PID1"
    assert groups[1]["meta"]["acquisition.label"] == "3 - AXIAL"

    run = kiv("group", tmp_path)
    lines = run.stdout.splitlines()
    assert lines[0].split()[:3] == ["GROUP", "FILES", "LOCALIZER"]
    assert lines[1].split()[:2] == ["1", "2"] and lines[2].split()[:2] == ["2", "1"]
    assert lines[-1] == "2 groups of 3 DICOM files"

    run = kiv("group", tmp_path, "--json", "--group-by", "Modality")
    assert [len(g["paths"]) for g in json.loads(run.stdout)] == [3]


def test_group_errors(tmp_path):
    run = kiv("group", tmp_path / "missing")
    assert run.returncode == 2
    assert f"{tmp_path / 'missing'} is not a folder" in run.stderr
    (tmp_path / "broken.dcm").write_text("not DICOM at all\n")
    run = kiv("group", tmp_path, "--group-by", "SeriesInstanceUid")
    assert run.returncode == 1
    assert f"{tmp_path / 'broken.dcm'}: " in run.stderr
