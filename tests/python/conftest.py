"""Fixtures built with pydicom, an independent reader and writer."""

from __future__ import annotations

import io
from pathlib import Path

import pydicom
import pytest
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian


def part10_bytes(ds: Dataset, transfer_syntax=ExplicitVRLittleEndian) -> bytes:
    """`ds` written as a Part 10 file in `transfer_syntax`."""
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.2"
    meta.MediaStorageSOPInstanceUID = "1.2.3.4.5"
    meta.TransferSyntaxUID = transfer_syntax
    ds.file_meta = meta
    buf = io.BytesIO()
    pydicom.dcmwrite(buf, ds, enforce_file_format=True)
    return buf.getvalue()


def bare_bytes(ds: Dataset, implicit: bool = True) -> bytes:
    """`ds` as a bare data set: no preamble, no "DICM", no meta group."""
    buf = io.BytesIO()
    ds.save_as(buf, implicit_vr=implicit, little_endian=True, enforce_file_format=False)
    return buf.getvalue()


def dataset(**elements) -> Dataset:
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return ds


def corpus_files() -> list[Path]:
    """pydicom's bundled test files that are DICOM (not dumps or other formats)."""
    root = Path(pydicom.__file__).parent / "data"
    out = []
    for sub in ("test_files", "charset_files"):
        for p in sorted((root / sub).rglob("*")):
            if p.is_file() and p.suffix.lower() not in {".txt", ".dump", ".json", ".py", ".gz",
                                                         ".bz2", ".xz", ".zip", ".j2k", ".jpg",
                                                         ".png", ".pyc", ".md"}:
                out.append(p)
    return out


def readable_files() -> list:
    """The corpus files our reader opens, as parameters named by file."""
    from kiv_file_rs.dcm import parse_header

    out = []
    for path in corpus_files():
        data = path.read_bytes()
        try:
            parse_header(data)
        except ValueError:
            continue
        out.append(pytest.param(data, id=path.name))
    return out


@pytest.fixture
def ct_bytes() -> bytes:
    ds = dataset(PatientName="DOE^JOHN", PatientID="12345", Rows=512, Columns=512,
                 ImageOrientationPatient=[1, 0, 0, 0, 1, 0], InstanceNumber=7,
                 ImageType=["ORIGINAL", "PRIMARY"])
    return part10_bytes(ds)


class TagsReadingContext:
    """One tag name, as a sequence that uses `ctx` while it is being read:
    what a setter given it must refuse."""

    def __init__(self, ctx, tag: str) -> None:
        self.ctx, self.tag = ctx, tag

    def __len__(self) -> int:
        return 1

    def __getitem__(self, i: int) -> str:
        if i:
            raise IndexError
        self.ctx.parse_header(b"")
        return self.tag
