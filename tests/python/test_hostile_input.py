"""Inputs built to cost a lot, or too small to look like a file: every call
stays within bounds and says what it refused."""

from __future__ import annotations

import io
import struct
import zlib

import pydicom
import pytest

from conftest import bare_bytes, dataset
from kiv_file_rs.dcm import parse_header, parse_header_full

DEFLATED = "1.2.840.10008.1.2.1.99"
MAX_INFLATED = 128 << 20


def element(group: int, elem: int, vr: bytes, value: bytes) -> bytes:
    return struct.pack("<HH", group, elem) + vr + struct.pack("<H", len(value)) + value


def deflated_file(inflated_size: int) -> bytes:
    """A Part 10 file in the deflated syntax whose data set, one long OB value
    of zeros, inflates to `inflated_size` bytes from a few hundred KB."""
    header = struct.pack("<HH", 0x0009, 0x1010) + b"OB\0\0" + struct.pack("<I", inflated_size - 12)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = [packer.compress(header)]
    chunk = bytes(1 << 20)
    left = inflated_size - len(header)
    while left > 0:
        stream.append(packer.compress(chunk[:min(left, len(chunk))]))
        left -= len(chunk)
    stream.append(packer.flush())
    meta_body = element(2, 0x10, b"UI", DEFLATED.encode() + b"\0")
    meta = element(2, 0, b"UL", struct.pack("<I", len(meta_body))) + meta_body
    return bytes(128) + b"DICM" + meta + b"".join(stream)


@pytest.mark.parametrize("parse", [parse_header, parse_header_full])
def test_a_deflate_bomb_is_refused_at_the_bound(parse):
    bomb = deflated_file(MAX_INFLATED + (1 << 20))
    assert len(bomb) < 200_000
    with pytest.raises(ValueError, match=f"Deflated data inflates past {MAX_INFLATED} bytes"):
        parse(bomb)


def test_a_deflated_data_set_below_the_bound_reads():
    data = deflated_file(4 << 20)
    assert parse_header(data) == {}
    rows = parse_header_full(data)
    assert [r["tag"] for r in rows] == ["(0009,1010)"]


def test_a_bare_data_set_shorter_than_a_part10_header_reads():
    data = bare_bytes(dataset(PatientID="12", PatientName="DOE^J"))
    assert len(data) < 132
    assert pydicom.dcmread(io.BytesIO(data), force=True).PatientName == "DOE^J"
    header = parse_header(data)
    assert (header["PatientName"], header["PatientID"]) == ("DOE^J", "12")
    # What does not look like a data set still fails as too short.
    with pytest.raises(ValueError, match="^get_dcm_meta failed: Failed to read file header: "):
        parse_header(b"\x08\x00" * 40)


def test_a_long_private_creator_is_cut_short_in_paths():
    creator = b"C" * 65_000
    items = struct.pack("<HHI", 0xFFFE, 0xE000, 0) * 8000
    body = (element(0x0009, 0x0010, b"LO", creator)
            + struct.pack("<HH", 0x0009, 0x1001) + b"SQ\0\0" + struct.pack("<I", 0xFFFFFFFF)
            + items + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0))
    meta_body = element(2, 0x10, b"UI", b"1.2.840.10008.1.2.1\0")
    data = bytes(128) + b"DICM" + element(2, 0, b"UL", struct.pack("<I", len(meta_body))) + meta_body + body
    rows = parse_header_full(data)
    assert len(rows) == 2 + 8000
    assert rows[0]["value"] == creator.decode()            # the creator itself, whole, once
    shown = '(0009,"' + "C" * 64 + '\u2026",01)'
    assert rows[1]["path"] == shown
    assert rows[-1]["path"] == shown + ".7999"
