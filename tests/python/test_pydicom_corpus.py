"""pydicom's bundled test files: our flat header agrees with pydicom's reading,
and no file nor any truncation of one crashes the reader."""

import warnings

import pydicom
import pytest
from pydicom.multival import MultiValue
from pydicom.valuerep import PersonName

from conftest import corpus_files
from kiv_file_rs.dcm import Context, parse_header

DEFAULT_KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns",
    "ImageOrientationPatient", "ImagePositionPatient", "InstanceNumber", "OperatorsName",
    "PatientAge", "PatientBirthDate", "PatientID", "PatientName", "PatientSex", "PatientWeight",
    "ProtocolName", "Rows", "SeriesDate", "SeriesDescription", "SeriesInstanceUID",
    "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription", "StudyInstanceUID",
    "StudyTime", "TimezoneOffsetFromUTC",
]

FILES = corpus_files()


def plain(value):
    """pydicom's value as the plain Python value parse_header gives."""
    if isinstance(value, (MultiValue, list)):
        return [plain(v) for v in value]
    if isinstance(value, PersonName):
        return str(value)
    if isinstance(value, float):
        return float(value)
    if isinstance(value, int):
        return int(value)
    if isinstance(value, str):
        return str(value)
    return value


def pydicom_header(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ds = pydicom.dcmread(path, stop_before_pixels=True)
        out = {}
        for kw in DEFAULT_KEYWORDS:
            if kw not in ds:
                continue
            elem = ds[kw]
            out[kw] = None if elem.is_empty else plain(elem.value)
        return out


def readable_by_pydicom():
    out = []
    for p in FILES:
        try:
            pydicom_header(p)
        except Exception:
            continue
        out.append(p)
    return out


@pytest.mark.parametrize("path", readable_by_pydicom(), ids=lambda p: p.name)
def test_default_keywords_agree_with_pydicom(path):
    ours = parse_header(path.read_bytes())
    theirs = pydicom_header(path)
    for kw, value in theirs.items():
        if value is None:
            assert ours[kw] is None, kw
            continue
        assert kw in ours, kw
        assert ours[kw] == value, kw
        assert type(ours[kw]) is type(value), kw


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_every_truncation_is_read_or_refused(path):
    data = path.read_bytes()[:4096]
    # Every offset of the first 4 KiB (headers live there), then coarser steps.
    whole = path.read_bytes()
    offsets = list(range(len(data) + 1)) + list(range(4096, len(whole), max(1, len(whole) // 64)))
    for cut in offsets:
        try:
            parse_header(whole[:cut])
        except ValueError:
            pass


# Beyond the defaults: text lists, a sequence, private blocks, binary and
# unknown tags, and defaults named again.
FAR_TAGS = ["ImageType", "ReferencedImageSequence", '(0029,"SIEMENS CSA HEADER",10)',
            '(0009,"GEMS_IDEN_01",04)', "00091001", "RedPaletteColorLookupTableData", "WindowCenter",
            "SpecificCharacterSet", "PixelSpacing", "0010,0010", "(0020,0032)"]


@pytest.mark.parametrize("path", FILES, ids=lambda p: p.name)
def test_dict_is_the_header_map_converted(path):
    """parse_header fills its dict as it parses; Context.parse_header converts a
    finished header map. Both give the same values of the same types."""
    data = path.read_bytes()
    ctx = Context().include_tags(FAR_TAGS)
    for cut in (len(data), len(data) // 2, 1500, 700):
        try:
            ours = parse_header(data[:cut], include_tags=FAR_TAGS)
        except ValueError:
            with pytest.raises(ValueError):
                ctx.parse_header(data[:cut])
            continue
        theirs = ctx.parse_header(data[:cut])
        assert {k: repr(v) for k, v in ours.items()} == {k: repr(v) for k, v in theirs.items()}, cut
