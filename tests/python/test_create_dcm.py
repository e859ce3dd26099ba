"""create_dcm_as_bytes: files that pydicom and dcmdump read back, and the
conversion of Python values."""

import io
import shutil
import subprocess

import pydicom
import pytest

from kiv_file_rs.dcm import create_dcm_as_bytes, parse_header


def read_back(data: bytes) -> pydicom.Dataset:
    return pydicom.dcmread(io.BytesIO(data))


def test_a_small_file_as_other_readers_see_it(tmp_path):
    data = create_dcm_as_bytes({"PatientName": "DOE^JOHN", "Modality": "CT"})
    assert data[:128] == b"\0" * 128 and data[128:132] == b"DICM"
    ds = read_back(data)
    assert ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.1"
    assert ds.file_meta.MediaStorageSOPClassUID == "1.2.840.10008.5.1.4.1.1.2"
    assert ds.file_meta.MediaStorageSOPInstanceUID == "1.2.3.4.5.6.7.8.9"
    assert ds.file_meta.ImplementationClassUID == "1.2.3.4.5.6.7.8.9.10"
    assert ds.PatientName == "DOE^JOHN" and ds.Modality == "CT"
    assert parse_header(data) == {"PatientName": "DOE^JOHN"}
    if shutil.which("dcmdump"):
        path = tmp_path / "created.dcm"
        path.write_bytes(data)
        subprocess.run(["dcmdump", "-q", str(path)], check=True, capture_output=True)


def test_the_meta_names_the_sop_class_and_instance_the_values_give():
    data = create_dcm_as_bytes({"SOPClassUID": "1.2.840.10008.5.1.4.1.1.4",
                                "SOPInstanceUID": "1.2.826.0.1.3680043.8.498.5"})
    ds = read_back(data)
    assert ds.file_meta.MediaStorageSOPClassUID == ds.SOPClassUID == "1.2.840.10008.5.1.4.1.1.4"
    assert ds.file_meta.MediaStorageSOPInstanceUID == ds.SOPInstanceUID == "1.2.826.0.1.3680043.8.498.5"


@pytest.mark.parametrize("name", ["00100020", "0010,0020", "(0010,0020)", "PatientID"])
def test_tag_names(name):
    assert read_back(create_dcm_as_bytes({name: "ID1"})).PatientID == "ID1"


@pytest.mark.parametrize(
    "tags, keyword, vr, value",
    [
        ({"ImageType": ["ORIGINAL", "PRIMARY"]}, "ImageType", "CS", ["ORIGINAL", "PRIMARY"]),
        ({"Rows": 512}, "Rows", "US", 512),
        ({"Rows": True}, "Rows", "US", 1),
        ({"SliceThickness": 1.5}, "SliceThickness", "DS", 1.5),
        ({"PatientWeight": 2**70}, "PatientWeight", "DS", float(2**70)),
        ({"ImagePositionPatient": [1, 2.5, -3]}, "ImagePositionPatient", "DS", [1.0, 2.5, -3.0]),
        ({"InstanceNumber": 7}, "InstanceNumber", "IS", 7),
        ({"PatientName": None}, "PatientName", "PN", ""),
        ({"OtherPatientIDs": []}, "OtherPatientIDs", "LO", ""),
    ],
)
def test_values_by_dictionary_vr(tags, keyword, vr, value):
    ds = read_back(create_dcm_as_bytes(tags))
    elem = ds[keyword]
    if vr:
        assert elem.VR == vr
    got = elem.value
    if isinstance(value, list):
        got = list(got)
    assert got == pytest.approx(value, rel=1e-10) if isinstance(value, float) else got == value


def test_tags_without_one_dictionary_vr_are_stored_as_un():
    ds = read_back(create_dcm_as_bytes({"00091001": "raw", "PixelData": b"ab"}))
    assert ds.get_item(0x00091001).VR == "UN" and ds.get_item(0x00091001).value.rstrip(b" ") == b"raw"
    # "OB or OW" depends on context: UN, bytes as given.
    assert ds.get_item(0x7FE00010).VR == "UN" and ds.get_item(0x7FE00010).value == b"ab"


def test_empty_mapping_gives_an_empty_data_set():
    ds = read_back(create_dcm_as_bytes({}))
    assert len(ds) == 0 and ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.1"


@pytest.mark.parametrize(
    "tags, error, message",
    [
        ({"NoSuchKeyword": "x"}, RuntimeError, "Failed to create DCM: Invalid tag: NoSuchKeyword"),
        ({"PatientName": {"a": 1}}, ValueError, "Unsupported value type"),
        ({"PatientName": {1, 2}}, ValueError, "Unsupported value type"),
        ({"PatientName": [1, "a"]}, ValueError, "Unsupported value type"),
        ({"PatientName": 10**400}, ValueError, "Unsupported value type"),
    ],
)
def test_errors(tags, error, message):
    with pytest.raises(error) as err:
        create_dcm_as_bytes(tags)
    assert str(err.value) == message


@pytest.mark.parametrize("tags", [[("PatientName", "x")], "PatientName", {1: "x"}, None])
def test_tags_must_be_a_dict_of_str(tags):
    with pytest.raises(TypeError):
        create_dcm_as_bytes(tags)


def test_every_kind_of_value_is_valid_dicom(tmp_path):
    data = create_dcm_as_bytes({
        "PatientName": "Müller^Jörg", "SpecificCharacterSet": "ISO_IR 192",
        "ImageType": ["ORIGINAL", "PRIMARY"], "Rows": 512, "PixelSpacing": [0.5, 0.5],
        "SliceThickness": 1.25, "InstanceNumber": 3, "StudyDate": "20240131",
        "StudyInstanceUID": "1.2.3", "PatientAge": None, "FrameIncrementPointer": 0x00181063,
        "RescaleSlope": 1, "00091001": "raw",
    })
    ds = read_back(data)
    assert str(ds.PatientName) == "Müller^Jörg" and ds.StudyInstanceUID == "1.2.3"
    assert ds.FrameIncrementPointer == 0x00181063 and ds.PixelSpacing == [0.5, 0.5]
    if shutil.which("dcmdump"):
        path = tmp_path / "created.dcm"
        path.write_bytes(data)
        out = subprocess.run(["dcmdump", "+U8", str(path)], check=True, capture_output=True, text=True)
        assert "E:" not in out.stderr and "Müller^Jörg" in out.stdout


@pytest.mark.parametrize("keyword, value, shown, vr", [
    ("SliceThickness", float("inf"), "inf", "DS"),
    ("ImagePositionPatient", [1.0, float("nan"), 2.0], "NaN", "DS"),
    ("StudyDate", float("-inf"), "-inf", "DA"),
    ("PatientName", float("nan"), "NaN", "PN"),
])
def test_no_text_value_holds_infinity_or_nan(keyword, value, shown, vr):
    with pytest.raises(RuntimeError, match=f"^Failed to create DCM: Write error: Cannot encode {shown} as {vr}$"):
        create_dcm_as_bytes({keyword: value})


def test_binary_floats_keep_infinity():
    assert read_back(create_dcm_as_bytes({"DiffusionBValue": float("inf")})).DiffusionBValue == float("inf")
