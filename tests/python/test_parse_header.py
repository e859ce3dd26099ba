"""Flat headers of files built with pydicom, and the reader's input kinds."""

import io
import zlib

import pydicom
import pytest
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import (DeflatedExplicitVRLittleEndian, ExplicitVRBigEndian,
                         ExplicitVRLittleEndian, ImplicitVRLittleEndian, JPEGBaseline8Bit)

from conftest import bare_bytes, dataset, part10_bytes
from kiv_file_rs.dcm import parse_header

NOT_DICOM = ("get_dcm_meta failed: File does not appear to be valid DICOM format "
             "(missing DICM prefix and invalid tag structure)")


def test_only_present_defaults_appear():
    assert parse_header(part10_bytes(dataset(PatientName="DOE^JOHN"))) == {"PatientName": "DOE^JOHN"}


@pytest.mark.parametrize(
    "keyword, value, expected",
    [
        ("ImageOrientationPatient", [1, 0, 0, 0, 1, 0], [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]),
        ("ImagePositionPatient", ["-125.5", "0", "1e2"], [-125.5, 0.0, 100.0]),
        ("Rows", 512, 512),
        ("PatientWeight", "72.5", 72.5),
        ("InstanceNumber", "  7 ", 7),
        ("InstanceNumber", "7.5", "Invalid int value"),
        ("SeriesNumber", ["1", "2"], [1, 2]),
        ("PatientAge", "", None),
        ("PatientSex", "F", "F"),
        ("OperatorsName", ["A^B", "C^D"], ["A^B", "C^D"]),
        ("StudyDate", "20240131", "20240131"),
    ],
)
def test_default_values(keyword, value, expected):
    with pydicom.config.disable_value_validation():
        ds = dataset(**{keyword: value})
    for ts in (ExplicitVRLittleEndian, ImplicitVRLittleEndian, ExplicitVRBigEndian):
        got = parse_header(part10_bytes(ds, ts))
        assert got == {keyword: expected}, ts
        assert type(got[keyword]) is type(expected)


def test_include_tags():
    ds = dataset(PatientName="DOE^JOHN", ImageType=["ORIGINAL", "PRIMARY"])
    ref = Dataset()
    ref.ReferencedSOPInstanceUID = "1.2.3"
    ds.ReferencedImageSequence = Sequence([ref])
    block = ds.private_block(0x0019, "ACME", create=True)
    block.add_new(0x0C, "LO", "private value")
    ds.add_new(0x00091001, "LO", "unknown")
    data = part10_bytes(ds)
    got = parse_header(data, include_tags=[
        "ImageType", "ReferencedImageSequence", '(0019,"ACME",0c)', '(0019,"OTHER",0c)',
        "NoSuchKeyword", "0010,0010", "ReferencedImageSequence.0.ReferencedSOPInstanceUID",
        "ReferencedImageSequence[0]", "(0009,1001)", "00190010", "(0010, 0010)",
    ])
    assert got == {
        "PatientName": "DOE^JOHN",
        "ImageType": ["ORIGINAL", "PRIMARY"],
        "ReferencedImageSequence": "Sequence not supported",
        '(0019,"ACME",0c)': "private value",
        "(0009,1001)": "unknown",
        "PrivateCreator": "ACME",
    }


def test_caller_tags_come_first_and_defaults_win_on_same_key():
    ds = dataset(PatientID="P1")
    assert parse_header(part10_bytes(ds), include_tags=["00100020", "PatientID"]) == {"PatientID": "P1"}


def test_bare_data_sets_in_both_encodings():
    ds = dataset(SpecificCharacterSet="ISO_IR 100", ImageType=["A", "B"], PatientName="Müller^Jörg",
                 PatientComments="padding to more than a preamble's length " * 4)
    for implicit in (True, False):
        assert parse_header(bare_bytes(ds, implicit)) == {"PatientName": "Müller^Jörg"}


def test_truncated_file_keeps_elements_before_the_cut():
    ds = dataset(PatientID="P1", PatientName="DOE^JOHN", PatientComments="x" * 200)
    data = part10_bytes(ds)
    cut = data.index(b"x" * 10)
    assert parse_header(data[:cut]) == {"PatientID": "P1", "PatientName": "DOE^JOHN"}


def test_unreadable_values_are_kept_on_the_fallback_path():
    # A bad date, a bad IS and a bad DS survive on a damaged file as on an intact one.
    ds = dataset(StudyDate="20240101", InstanceNumber="7", PatientWeight="1",
                 PatientID="P1", ImageComments="y" * 100)
    data = part10_bytes(ds)
    for good, bad in ((b"20240101", b"UNKNOWN "), (b"7 ", b"7.5"), (b"1 ", b"x ")):
        data = data.replace(good, bad)
    expected = {"StudyDate": "UNKNOWN", "InstanceNumber": "Invalid int value",
                "PatientWeight": "Invalid float value", "PatientID": "P1"}
    assert parse_header(data) == expected
    assert parse_header(data[:data.index(b"y" * 10)]) == expected


def test_deflated_and_encapsulated_syntaxes():
    ds = dataset(PatientName="DEFLATE^ME", Rows=4)
    assert parse_header(part10_bytes(ds, DeflatedExplicitVRLittleEndian)) == {
        "PatientName": "DEFLATE^ME", "Rows": 4}
    ds = dataset(PatientName="JPEG^ME", Rows=4)
    ds.PixelData = pydicom.encaps.encapsulate([b"\xff\xd8frame1\xff\xd9", b"\xff\xd8frame2\xff\xd9"])
    ds["PixelData"].VR = "OB"
    got = parse_header(part10_bytes(ds, JPEGBaseline8Bit), include_tags=["PixelData"])
    assert got == {"PatientName": "JPEG^ME", "Rows": 4, "PixelData": "Invalid string value"}


def test_smallest_pixel_value_reads_as_signed_in_implicit_vr():
    ds = dataset(ImageType=["A", "B"], PatientComments="x" * 140)
    ds.add_new(0x00280106, "SS", -5)
    assert parse_header(bare_bytes(ds, True), include_tags=["SmallestImagePixelValue"]) == {
        "SmallestImagePixelValue": -5}


@pytest.mark.parametrize(
    "data, message",
    [
        (b"\0" * 131, "get_dcm_meta failed: Failed to read file header: "),
        (b"\x89PNG\r\n\x1a\n" + b"\0" * 200, NOT_DICOM),
        (b"PK\x03\x04" + b"\0" * 200, NOT_DICOM),
        # descending tags, then a first group of 0
        (bytes.fromhex("10001000 04000000 41424344 08000500 02000000 4142") + b"\0" * 120, NOT_DICOM),
        (bytes.fromhex("00001000 04000000 41424344 08000500 02000000 4142") + b"\0" * 120, NOT_DICOM),
        (b"\0" * 128 + b"DICM" + bytes.fromhex("02001000 5549 0400") + b"1.23", "get_dcm_meta failed: Unknown transfer syntax: 1.23"),
        (b"\0" * 128 + b"DICM" + b"\0" * 10, "get_dcm_meta failed: No elements found in dataset"),
    ],
)
def test_read_errors(data, message):
    with pytest.raises(ValueError) as err:
        parse_header(data)
    assert str(err.value).startswith(message)
    if not message.endswith(": "):
        assert str(err.value) == message
