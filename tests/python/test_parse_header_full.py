"""parse_header_full: every element as a row, in document order."""

import struct

import pydicom
import pytest
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

from conftest import dataset, part10_bytes
from kiv_file_rs.dcm import create_dcm_as_bytes, parse_header_full


def rows_of(ds, **kw):
    return [tuple(r.values()) for r in parse_header_full(part10_bytes(ds, **kw))]


def test_rows_of_a_sequence():
    ref = Dataset()
    ref.ReferencedSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    ds = dataset(PatientName="DOE^JOHN", ReferencedImageSequence=Sequence([ref]))
    rows = parse_header_full(part10_bytes(ds))
    assert list(rows[0]) == ["path", "keyword", "tag", "depth", "is_sq", "value"]
    assert [tuple(r.values()) for r in rows] == [
        ("ReferencedImageSequence", "ReferencedImageSequence", "(0008,1140)", 0, True, "(1 item)"),
        ("ReferencedImageSequence.0", "Item #0", "", 1, True, ""),
        ("ReferencedImageSequence.0.ReferencedSOPClassUID", "ReferencedSOPClassUID", "(0008,1150)",
         2, False, "1.2.840.10008.5.1.4.1.1.2"),
        ("PatientName", "PatientName", "(0010,0010)", 0, False, "DOE^JOHN"),
    ]


def test_nested_sequences_and_item_counts():
    inner = Dataset()
    inner.CodeValue = "T-1"
    second = Dataset()
    second.ConceptNameCodeSequence = Sequence([inner])
    ds = dataset(ContentSequence=Sequence([Dataset(), second]), OtherPatientIDsSequence=Sequence([]))
    rows = rows_of(ds)
    assert [(r[0], r[3], r[5]) for r in rows] == [
        ("OtherPatientIDsSequence", 0, "(0 items)"),
        ("ContentSequence", 0, "(2 items)"),
        ("ContentSequence.0", 1, ""),
        ("ContentSequence.1", 1, ""),
        ("ContentSequence.1.ConceptNameCodeSequence", 2, "(1 item)"),
        ("ContentSequence.1.ConceptNameCodeSequence.0", 3, ""),
        ("ContentSequence.1.ConceptNameCodeSequence.0.CodeValue", 4, "T-1"),
    ]


def test_private_elements_and_group_lengths():
    ds = dataset(PatientID="1")
    ds.add_new(0x00190010, "LO", "ACME ")
    ds.add_new(0x0019100C, "LO", "private")
    ds.add_new(0x00311010, "LO", "no creator")
    ds.add_new(0x00290010, "LO", "SIEMENS CSA HEADER")
    ds.add_new(0x00291110, "OB", b"\x01\x02")
    ds.add_new(0x00291108, "CS", "IMAGE NUM 4")
    ds.add_new(0x00290011, "LO", "SIEMENS CSA HEADER")
    ds.add_new(0x00431001, "LO", "no dictionary entry")
    ds.add_new(0x00511234, "LO", "x")
    got = {r[0]: (r[1], r[2], r[5]) for r in rows_of(ds)}
    assert got["(0019,0010)"] == ("PrivateCreator", "(0019,0010)", "ACME")
    assert got['(0019,"ACME",0C)'][1:] == ("(0019,100C)", "private")
    assert got['(0029,"SIEMENS CSA HEADER",10)'] == ("CSA Image Header Info", "(0029,1110)", "[1, 2]")
    assert got['(0029,"SIEMENS CSA HEADER",08)'][0] == "CSA Image Header Type"
    assert got["(0043,1001)"][0] == "(unknown)"
    assert got["(0051,1234)"][0] == "(unknown)"
    assert got["(0031,1010)"][0] == "(unknown)"


def test_group_lengths():
    # pydicom leaves group lengths out when it writes, so our own writer makes
    # these (and sets each to the size of the rest of its group).
    rows = parse_header_full(create_dcm_as_bytes({"00080000": 4, "00090000": 4, "00090010": "X"}))
    assert [(r["path"], r["keyword"], r["value"]) for r in rows] == [
        ("GenericGroupLength", "GenericGroupLength", "0"),
        ("(0009,0000)", "PrivateGroupLength", "10"),
        ("(0009,0010)", "PrivateCreator", "X"),
    ]


def test_values_as_text():
    with pydicom.config.disable_value_validation():
        ds = dataset(ImageType=["A", "B"], PatientAge="", Rows=2, PixelSpacing=[0.5, 1])
    ds.add_new(0x00121111, "LO", "x")  # a public tag the dictionary does not know
    words = [0, 1, 9, 10, 11, 99, 100, 101, 999, 1000, 1001, 9999, 10000, 12345, 65535]
    ds.add_new(0x00283006, "OW", struct.pack(f"<{len(words)}H", *words))  # LUTData
    ds.add_new(0x00420011, "OB", bytes([0, 5, 255, 7]))
    got = {r[0]: (r[1], r[5]) for r in rows_of(ds)}
    assert got["ImageType"] == ("ImageType", "[A, B]")
    assert got["PatientAge"] == ("PatientAge", "")
    assert got["Rows"] == ("Rows", "2")
    assert got["PixelSpacing"] == ("PixelSpacing", "[0.5, 1]")
    assert got["(0012,1111)"] == ("(0012,1111)", "x")
    assert got["LUTData"][1] == "[" + ", ".join(map(str, words)) + "]"
    assert got["EncapsulatedDocument"][1] == "[0, 5, 255, 7]"


def test_read_failure():
    with pytest.raises(ValueError, match="^parse_header_full failed: Failed to read file header: "):
        parse_header_full(b"short")


def test_docstring():
    doc = parse_header_full.__doc__.splitlines()
    assert doc[0].startswith("parse_header_full(bytes: bytes)")
    assert doc[-5:] == [
        "Walk every element in the DICOM header bytes in document order,",
        "including sequences and their nested items.",
        "",
        "Returns a list of dicts with keys:",
        "  path, keyword, tag, depth, is_sq, value",
    ]


# pydicom warns about the odd files of its own corpus; they are read on purpose.
@pytest.mark.filterwarnings("ignore::UserWarning:pydicom")
def test_private_names_agree_with_pydicom_on_its_test_files():
    from pydicom.datadict import private_dictionary_description

    from conftest import corpus_files

    compared = 0
    for path in corpus_files():
        try:
            ds = pydicom.dcmread(path)
            rows = parse_header_full(path.read_bytes())
        except Exception:
            continue
        names = {r["tag"]: r["keyword"] for r in rows if r["depth"] == 0 and r["path"].count('"') == 2}
        for elem in ds:
            tag = f"({elem.tag.group:04X},{elem.tag.element:04X})"
            if tag not in names or elem.private_creator is None:
                continue
            try:
                expected = private_dictionary_description(elem.tag, elem.private_creator.strip())
            except KeyError:
                expected = "(unknown)"
            assert names[tag] == expected, (path.name, tag)
            compared += 1
    assert compared > 50
