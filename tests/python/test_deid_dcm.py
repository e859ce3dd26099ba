"""DeidProfile.deid_dcm and deid_dcm_with_report: the surface, and pydicom's
bundled files de-identified with a realistic profile, checked by pydicom and
dcmdump."""

from __future__ import annotations

import io
import shutil
import subprocess
import warnings

import pydicom
import pytest

from conftest import dataset, part10_bytes, readable_files
from kiv_file_rs.dcm import DeidProfile, parse_header_full

PROFILE = """
version: 1
dicom:
  remove-private-tags: true
  patient-age-from-birthdate: true
  recurse-sequence: true
  date-increment: -30
  salt: corpus-salt
  fields:
    - name: PatientName
      replace-with: ANON
    - name: PatientID
      hash: true
    - name: PatientBirthDate
      remove: true
    - name: PatientSex
      keep: true
    - name: OtherPatientIDs
      remove: true
    - name: AccessionNumber
      remove: true
    - name: InstitutionName
      replace-with: SITE
    - name: InstitutionAddress
      remove: true
    - name: ReferringPhysicianName
      remove: true
    - name: PerformingPhysicianName
      remove: true
    - name: OperatorsName
      remove: true
    - name: StationName
      remove: true
    - name: StudyID
      hash: true
    - name: StudyInstanceUID
      hashuid: true
    - name: SeriesInstanceUID
      hashuid: true
    - name: SOPInstanceUID
      hashuid: true
    - name: FrameOfReferenceUID
      hashuid: true
    - name: ReferencedSOPInstanceUID
      hashuid: true
    - name: StudyDate
      increment-date: true
    - name: SeriesDate
      increment-date: true
    - name: AcquisitionDate
      increment-date: true
    - name: ContentDate
      increment-date: true
    - name: SliceThickness
      jitter: true
      jitter-range: 0.5
    - name: (0019,"GEMS_ACQU_01",02)
      keep: true
"""

CHANGING = {"replace-with", "hash", "hash-uid", "increment-date", "jitter", "remove"}


def test_signatures_and_docstrings():
    assert DeidProfile.deid_dcm.__doc__ == "deid_dcm(self, bytes: bytes) -> bytes"
    assert DeidProfile.deid_dcm_with_report.__doc__ == (
        "deid_dcm_with_report(self, bytes: bytes) -> tuple[bytes, list[dict[str, str | None]]]\n\n"
        "Apply the profile and return `(result_bytes, report)`.\n\n"
        "`report` is a `list[dict]` with one entry per touched field.\n"
        "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.")


@pytest.mark.parametrize("method", ["deid_dcm", "deid_dcm_with_report"])
def test_arguments_must_be_bytes(method):
    profile = DeidProfile.from_yaml("version: 1\ndicom: {}\n")
    call = getattr(profile, method)
    with pytest.raises(TypeError, match=rf"^DeidProfile.{method}\(\): argument 'bytes' must be bytes, not str$"):
        call("x")
    with pytest.raises(TypeError):
        call()
    # Positional or by keyword.
    data = part10_bytes(dataset(PatientName="A"))
    assert getattr(profile, method)(bytes=data) == call(data)


@pytest.mark.parametrize("yaml, error", [
    ("version: 1\ndicom:\n  fields:\n    - regex: '['\n      remove: true\n",
     "Invalid regex '[': missing terminating ] for character class at offset 1"),
    ("version: 1\ndicom:\n  fields:\n    - name: PatientName\n      recurse: 1\n", None),
    ("version: 1\ndicom:\n  fields:\n    - name: StudyDate\n      hash: true\n",
     "Failed to apply hash action: (0008,0020): 3b2e5b2e0c8e1fb1 cannot be parsed as DA"),
])
def test_failures_raise_value_error_and_leave_the_input_alone(yaml, error):
    try:
        profile = DeidProfile.from_yaml(yaml)
    except ValueError:
        assert error is None  # an unknown key never reaches the engine
        return
    data = part10_bytes(dataset(StudyDate="20240115", PatientName="Doe^John"))
    copy = bytes(data)
    for method in (profile.deid_dcm, profile.deid_dcm_with_report):
        with pytest.raises(ValueError) as info:
            method(data)
        assert str(info.value).startswith(error.split(":")[0])
    assert data == copy


def test_unreadable_input_raises_the_readers_error():
    profile = DeidProfile.from_yaml("version: 1\ndicom: {}\n")
    with pytest.raises(ValueError):
        profile.deid_dcm(b"\x00" * 10)


def test_a_profile_without_a_dicom_section_returns_the_input():
    profile = DeidProfile.from_yaml("{}")
    assert profile.deid_dcm(b"anything") == b"anything"
    assert profile.deid_dcm_with_report(b"anything") == (b"anything", [])


def test_report_rows_are_dicts_in_key_order():
    profile = DeidProfile.from_yaml(
        "version: 1\ndicom:\n  remove-undefined: true\n  fields:\n    - name: PatientName\n      replace-with: ANON\n")
    data = part10_bytes(dataset(PatientName="Doe^John", PatientID="P1"))
    out, rows = profile.deid_dcm_with_report(data)
    assert rows == [
        {"path": "PatientName", "action": "replace-with", "selector": "PatientName",
         "value_before": "Doe^John", "value_after": "ANON"},
        {"path": "PatientID", "action": "remove-undefined", "selector": "remove-undefined",
         "value_before": "P1", "value_after": None},
    ]
    assert [list(r) for r in rows] == [["path", "action", "selector", "value_before", "value_after"]] * 2
    ds = pydicom.dcmread(io.BytesIO(out))
    assert ds.PatientName == "ANON" and "PatientID" not in ds


def test_the_meta_group_follows_a_hashed_instance_uid():
    profile = DeidProfile.from_yaml("version: 1\ndicom:\n  fields:\n    - name: SOPInstanceUID\n      hashuid: true\n")
    ds = dataset(SOPClassUID="1.2.840.10008.5.1.4.1.1.2", SOPInstanceUID="1.2.826.0.1.3680043.8.498.1.2.3")
    out = pydicom.dcmread(io.BytesIO(profile.deid_dcm(part10_bytes(ds))))
    assert out.SOPInstanceUID != "1.2.826.0.1.3680043.8.498.1.2.3"
    assert out.file_meta.MediaStorageSOPInstanceUID == out.SOPInstanceUID


def test_the_meta_uid_goes_through_the_entries_when_the_data_set_has_none():
    data = part10_bytes(dataset(PatientName="A"))  # meta instance 1.2.3.4.5, no SOPInstanceUID
    hashed = DeidProfile.from_yaml(
        "version: 1\ndicom:\n  uid-prefix-fields: 2\n  fields:\n    - name: SOPInstanceUID\n      hashuid: true\n")
    meta = pydicom.dcmread(io.BytesIO(hashed.deid_dcm(data))).file_meta
    assert meta.MediaStorageSOPInstanceUID not in ("", "1.2.3.4.5")
    assert meta.MediaStorageSOPInstanceUID.startswith("1.2.")
    removed = DeidProfile.from_yaml("version: 1\ndicom:\n  fields:\n    - name: SOPInstanceUID\n      remove: true\n")
    assert pydicom.dcmread(io.BytesIO(removed.deid_dcm(data))).file_meta.MediaStorageSOPInstanceUID == ""
    untouched = DeidProfile.from_yaml("version: 1\ndicom:\n  fields:\n    - name: PatientName\n      remove: true\n")
    assert pydicom.dcmread(io.BytesIO(untouched.deid_dcm(data))).file_meta.MediaStorageSOPInstanceUID == "1.2.3.4.5"


def top_level(path: str) -> str:
    return path if path.startswith("(") else path.split(".")[0]


@pytest.fixture(scope="module")
def profile():
    return DeidProfile.from_yaml(PROFILE)


@pytest.mark.parametrize("data", readable_files())
def test_corpus_files_come_out_valid_and_changed_only_where_reported(profile, data, tmp_path):
    try:
        out, rows = profile.deid_dcm_with_report(data)
    except ValueError as e:
        # A value that no action can take (a date that is no date) fails the
        # file, never silently passes it.
        assert str(e).startswith("Failed to apply"), str(e)
        return
    assert profile.deid_dcm(data)[:132] == out[:132]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        before = pydicom.dcmread(io.BytesIO(data), force=True)
        after = pydicom.dcmread(io.BytesIO(out))
    if shutil.which("dcmdump"):
        (tmp_path / "out.dcm").write_bytes(out)
        subprocess.run(["dcmdump", "-q", str(tmp_path / "out.dcm")], check=True, capture_output=True)

    touched = {top_level(r["path"]) for r in rows if r["action"] != "keep"}
    # What our reader kept of a damaged file is what there is to compare.
    read = {r["tag"] for r in parse_header_full(data) if r["depth"] == 0}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for elem in before:
            keyword = elem.keyword or f"({elem.tag.group:04X},{elem.tag.element:04X})"
            shown = f"({elem.tag.group:04X},{elem.tag.element:04X})"
            if elem.tag.is_private or elem.tag.element == 0 or keyword in touched or keyword == "PatientAge":
                continue
            if shown not in read:
                continue
            assert elem.tag in after, keyword
            if elem.VR != "SQ":
                assert after[elem.tag].value == elem.value, keyword
    assert not any(e.tag.is_private and e.tag.element >= 0x1000 and
                   (e.tag.group, e.tag.element & 0xFF) != (0x0019, 0x02) for e in after)
    if "PixelData" in before and "(7FE0,0010)" in read:
        assert after.PixelData == before.PixelData
    for row in rows:
        if row["action"] not in CHANGING or "." in row["path"]:
            continue
        keyword = row["path"]
        if row["action"] == "remove":
            assert keyword not in after
        elif row["value_after"] is not None and keyword in after and isinstance(after[keyword].value, str):
            assert after[keyword].value.rstrip(" \0") == row["value_after"], keyword


def test_a_hashed_uid_is_the_same_wherever_it_occurs(profile):
    study = "1.2.826.0.1.3680043.8.498.77"
    ref = "1.2.826.0.1.3680043.8.498.78.1"
    first = dataset(StudyInstanceUID=study, SOPInstanceUID=ref, SOPClassUID="1.2.840.10008.5.1.4.1.1.2")
    item = pydicom.Dataset()
    item.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    item.ReferencedSOPInstanceUID = ref
    second = dataset(StudyInstanceUID=study, SOPInstanceUID="1.2.826.0.1.3680043.8.498.78.2",
                     SOPClassUID="1.2.840.10008.5.1.4.1.1.2", ReferencedImageSequence=[item])
    a = pydicom.dcmread(io.BytesIO(profile.deid_dcm(part10_bytes(first))))
    b = pydicom.dcmread(io.BytesIO(profile.deid_dcm(part10_bytes(second))))
    assert a.StudyInstanceUID == b.StudyInstanceUID != study
    assert b.ReferencedImageSequence[0].ReferencedSOPInstanceUID == a.SOPInstanceUID != ref
