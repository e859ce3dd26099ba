"""Type stubs of kiv_file_rs.dcm."""

from typing import Any, Mapping, Sequence, TypedDict

__all__ = [
    "parse_header",
    "parse_header_full",
    "read_until_pixels",
    "is_dicom_part10",
    "create_dcm_as_bytes",
]

HeaderValue = int | float | str | list[str] | list[int] | list[float] | None

class HeaderRow(TypedDict):
    path: str
    keyword: str
    tag: str
    depth: int
    is_sq: bool
    value: str

def parse_header(bytes: bytes, include_tags: Sequence[str] | None = None) -> dict[str, HeaderValue]:
    """parse_header(bytes: bytes, include_tags: typing.Sequence[str] | None = None) -> dict[str, typing.Any]"""

def parse_header_full(bytes: bytes) -> list[HeaderRow]:
    """parse_header_full(bytes: bytes) -> list[dict[str, typing.Any]]

    Walk every element in the DICOM header bytes in document order,
    including sequences and their nested items.

    Returns a list of dicts with keys:
      path, keyword, tag, depth, is_sq, value
    """

def read_until_pixels(path: str, stop_tags: Sequence[tuple[int, int]] | None = None) -> bytes:
    """read_until_pixels(path: str, stop_tags: typing.Sequence[tuple[int, int]] | None = None) -> bytes"""

def is_dicom_part10(path: str) -> bool:
    """is_dicom_part10(path: str) -> bool"""

def create_dcm_as_bytes(tags: Mapping[str, Any]) -> bytes:
    """create_dcm_as_bytes(tags: dict[str, typing.Any]) -> bytes"""
