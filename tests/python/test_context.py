"""Context: settings chained on one object, every operation through them,
and the same results as the module functions given the same settings."""

from __future__ import annotations

import io
import os
import warnings
from pathlib import Path

import pydicom
import pytest
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

from conftest import TagsReadingContext, dataset, part10_bytes
from kiv_file_rs import dcm
from kiv_file_rs.dcm import Context, DeidProfile

PROFILE = """
version: 1
dicom:
  file-filter: ["*.dcm"]
  date-increment: -10
  remove-private-tags: true
  fields:
    - name: PatientName
      replace-with: ANON
    - name: StudyDate
      increment-date: true
    - name: SOPInstanceUID
      hashuid: true
  filenames:
    - input-regex: '^IMG(?P<n>\\d+)\\.dcm$'
      output: '{PatientID}_{n}.dcm'
"""


def test_signatures_and_docstrings():
    assert Context.__init__.__doc__.startswith("__init__(self) -> None")
    assert Context.default.__doc__ == "default() -> Context"
    assert Context.max_size.__doc__ == "max_size(self, size: int) -> Context"
    assert Context.is_dcm_filename.__doc__ == "is_dcm_filename(filename: str) -> bool"
    assert Context.deid_header_with_report.__doc__ == (
        "deid_header_with_report(self, bytes: bytes) -> tuple[bytes, list[dict[str, str | None]]]\n\n"
        "De-identify DICOM bytes and return `(result_bytes, report)`.\n\n"
        "`report` is a `list[dict]` with one entry per touched field.\n"
        "Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.")


def test_setters_return_the_object_and_replace_lists():
    ctx = Context()
    assert ctx.include_tags(["AccessionNumber"]).include_tags(["Modality"]) is ctx
    assert ctx.split_localizer(False) is ctx and ctx.max_size(1000) is ctx
    assert ctx.stop_at_tags([(0x0010, 0x0010)]) is ctx and ctx.group_by_tags(["Modality"]) is ctx
    data = part10_bytes(dataset(PatientName="A", Modality="CT", AccessionNumber="ACC"))
    assert ctx.parse_header(data) == {"PatientName": "A", "Modality": "CT"}
    assert isinstance(Context.default(), Context)


@pytest.mark.parametrize("method, args, message", [
    ("max_size", (-1,), r"^Context.max_size\(\): argument 'size' must be a non-negative int of at most 64 bits, not -1$"),
    ("max_size", (1.5,), r"^Context.max_size\(\): argument 'size' must be a non-negative int, not float$"),
    ("include_tags", ("PatientID",), r"^Context.include_tags\(\): argument 'tags' "),
    ("include_tags", (None,), r"^Context.include_tags\(\): argument 'tags' must be a sequence of str, not None$"),
    ("stop_at_tags", ([(0x10000, 0)],), r"^Context.stop_at_tags\(\): argument 'tags' must hold"),
    ("group_by_tags", ([1],), r"^Context.group_by_tags\(\): argument 'tags' "),
    ("split_localizer", (1,), r"^Context.split_localizer\(\): argument 'flag' must be bool, not int$"),
    ("deid_profile", (b"version: 1",), r"^Context.deid_profile\(\): argument 'yaml' must be str, not bytes$"),
])
def test_a_refused_argument_changes_nothing(method, args, message):
    ctx = Context().include_tags(["Modality"]).split_localizer(False)
    with pytest.raises(TypeError, match=message):
        getattr(ctx, method)(*args)
    data = part10_bytes(dataset(PatientName="A", Modality="CT"))
    assert ctx.parse_header(data) == {"PatientName": "A", "Modality": "CT"}


def test_a_setter_called_on_something_else_is_a_type_error():
    with pytest.raises(TypeError, match=r"^a Context setting needs a Context, not int$"):
        Context.max_size(5, 1)


def test_profile_errors_keep_the_previous_profile():
    ctx = Context()
    assert ctx.get_deid_profile() is None
    with pytest.raises(ValueError, match=r"^Unsupported profile version: 7$"):
        ctx.deid_profile("version: 7\n")
    assert ctx.get_deid_profile() is None
    ctx.deid_profile(PROFILE)
    with pytest.raises(ValueError, match=r"^YAML parse error: "):
        ctx.deid_profile("dicom: [")
    copy = ctx.get_deid_profile()
    assert isinstance(copy, DeidProfile) and copy is not ctx.get_deid_profile()
    data = part10_bytes(dataset(PatientName="Doe^John"))
    assert copy.deid_dcm(data) == ctx.deid_header(data)


def test_without_a_profile_or_a_dicom_section():
    data = part10_bytes(dataset(PatientName="Doe^John"))
    for ctx in (Context(), Context().deid_profile("version: 1\n")):
        assert ctx.rename_file("IMG1.dcm", data) is None
        assert ctx.matches_file_filter("x.txt") is True
    with pytest.raises(ValueError, match=r"^deid_header failed: No de-identification profile configured$"):
        Context().deid_header(data)
    with pytest.raises(ValueError, match=r"^deid_header_with_report failed: No de-identification profile configured$"):
        Context().deid_header_with_report(data)
    ctx = Context().deid_profile("version: 1\n")
    assert ctx.deid_header(data) == data
    assert ctx.deid_header_with_report(data) == (data, [])


def test_errors_name_the_method():
    ctx = Context().deid_profile(PROFILE)
    with pytest.raises(ValueError, match=r"^parse_header failed: "):
        ctx.parse_header(b"not dicom")
    with pytest.raises(ValueError, match=r"^deid_header failed: "):
        ctx.deid_header(b"not dicom")
    with pytest.raises(ValueError, match=r"^rename_file failed: "):
        ctx.rename_file("IMG1.dcm", b"not dicom")
    with pytest.raises(ValueError, match=r"^Could not open file: "):
        ctx.read_until_pixels("/no/such/file.dcm")


@pytest.mark.parametrize("name, expected", [
    ("IM0001.DCM", True), ("1.2.840.113619.2.55", True), ("1.2.3.4", False), ("dir/x.dcm", False),
    ("123456", True), ("MR.1.2.3.4.5", True), ("x.dcm.gz", False),
])
def test_is_dcm_filename(name, expected):
    assert Context.is_dcm_filename(name) is expected


def test_get_kiv_meta_normalises_where_the_function_does_not():
    header = {"PatientSex": "F", "SeriesDescription": "t1 / axial", "StudyDate": "20200131",
              "StudyTime": "140509", "PatientID": "P1"}
    plain = dcm.get_kiv_meta(header)
    normalised = Context().get_kiv_meta(header)
    assert normalised["subject.sex"] == "female" and plain["subject.sex"] != "female"
    assert normalised.get("session.timezone") == "UTC"


def test_a_setting_changed_during_a_call_is_refused():
    ctx = Context()
    errors = []

    class Sneaky:
        def __index__(self):
            try:
                ctx.group_by_tags(["Modality"])
            except RuntimeError as e:
                errors.append(str(e))
            return 1

    ctx.group_series([("a", {"StudyInstanceUID": Sneaky(), "SeriesInstanceUID": "1"})])
    assert errors == ["Context is in use by another call and cannot be changed now"]

    with pytest.raises(RuntimeError, match="^Context is being changed by another call and cannot be used now$"):
        ctx.include_tags(TagsReadingContext(ctx, "Modality"))
    data = part10_bytes(dataset(PatientName="A", Modality="CT"))
    assert ctx.parse_header(data) == {"PatientName": "A"}  # include_tags unchanged


def test_group_series_warns_of_keys_no_header_holds():
    pairs = [("a", {"SeriesInstanceUID": "1", "StudyInstanceUID": "2"})]
    with pytest.warns(UserWarning, match=r"no header holds the group-by key 'SeriesInstanceUid'"):
        dcm.group_series(pairs, ["SeriesInstanceUid"], False)
    with pytest.warns(UserWarning, match=r"^Context.group_series\(\): no header holds the group-by key 'Modality'"):
        Context().group_by_tags(["Modality", "StudyInstanceUID"]).group_series(pairs)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        dcm.group_series(pairs, [], True)
        dcm.group_series([], ["Nothing"], True)


def open_fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def ct_image(i: int, study: str, series: str) -> Dataset:
    ds = dataset(PatientName="Doe^John", PatientID="PID7", StudyDate="20240115", Modality="CT",
                 StudyInstanceUID=study, SeriesInstanceUID=series, SOPInstanceUID=f"{series}.{i}",
                 SOPClassUID="1.2.840.10008.5.1.4.1.1.2", InstanceNumber=i, Rows=4, Columns=4,
                 ImageOrientationPatient=[1, 0, 0, 0, 1, 0], ImagePositionPatient=[0, 0, float(i)])
    ds.add_new(0x00190010, "LO", "ACME 1.0")
    ds.add_new(0x00191001, "LO", "private")
    ds.PixelData = bytes(32)
    ds["PixelData"].VR = "OW"
    return ds


def test_an_ingest_through_one_context_matches_the_module_functions(tmp_path):
    study = "1.2.826.0.1.3680043.8.498.1"
    files = []
    for series in ("1.2.826.0.1.3680043.8.498.1.1", "1.2.826.0.1.3680043.8.498.1.2"):
        for i in range(1, 4):
            path = tmp_path / f"IMG{len(files) + 1}.dcm"
            path.write_bytes(part10_bytes(ct_image(i, study, series)))
            files.append(path)
    (tmp_path / "notes.txt").write_text("not an image")

    ctx = (Context().include_tags(["Modality"]).stop_at_tags([(0x7FE0, 0x0010)]).max_size(1 << 20)
           .group_by_tags(["StudyInstanceUID", "SeriesInstanceUID"]).split_localizer(True).deid_profile(PROFILE))
    profile = DeidProfile.from_yaml(PROFILE)
    before = open_fds()
    pairs = []
    for path in sorted(tmp_path.iterdir()):
        if not ctx.matches_file_filter(str(path)):
            assert path.name == "notes.txt"
            continue
        header_bytes = ctx.read_until_pixels(str(path))
        assert header_bytes == dcm.read_until_pixels(str(path), [(0x7FE0, 0x0010)])
        header = ctx.parse_header(header_bytes)
        assert header == dcm.parse_header(header_bytes, include_tags=["Modality"])
        assert ctx.get_kiv_meta(header)["session.label"]
        pairs.append((str(path), header))
        data = path.read_bytes()
        out, rows = ctx.deid_header_with_report(data)
        assert (out, rows) == profile.deid_dcm_with_report(data)
        ds = pydicom.dcmread(io.BytesIO(out))
        assert ds.PatientName == "ANON" and ds.StudyDate == "20240105" and (0x0019, 0x1001) not in ds
        assert ds.file_meta.MediaStorageSOPInstanceUID == ds.SOPInstanceUID
        assert ctx.rename_file(str(path), data) == f"PID7_{path.stem[3:]}.dcm"
    groups = ctx.group_series(pairs)
    assert groups == dcm.group_series(pairs, ["StudyInstanceUID", "SeriesInstanceUID"], True)
    assert [len(g.paths) for g in groups] == [3, 3]
    assert open_fds() == before


def test_read_until_pixels_closes_the_file_on_every_path(tmp_path):
    ctx = Context().max_size(64)
    big = tmp_path / "big.dcm"
    big.write_bytes(part10_bytes(ct_image(1, "1.2.3", "1.2.3.4")))
    text = tmp_path / "text.dcm"
    text.write_text("x" * 1000)
    before = open_fds()
    for path in (big, text, tmp_path, tmp_path / "missing"):
        with pytest.raises(ValueError):
            ctx.read_until_pixels(str(path))
    assert Context().read_until_pixels(str(big))
    assert open_fds() == before
