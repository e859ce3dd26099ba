"""Type stubs of kiv_file_rs.dcm."""

from typing import Any, Mapping, Sequence, TypedDict

__all__ = [
    "parse_header",
    "parse_header_full",
    "get_kiv_meta",
    "read_until_pixels",
    "is_dicom_part10",
    "group_series",
    "create_dcm_as_bytes",
    "DeidProfile",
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

def get_kiv_meta(header: Mapping[str, Any], _mappings: Sequence[str] | None = None) -> dict[str, str]:
    """get_kiv_meta(header: dict[str, typing.Any], _mappings: typing.Sequence[str] | None = None) -> dict[str, str]"""

def read_until_pixels(path: str, stop_tags: Sequence[tuple[int, int]] | None = None) -> bytes:
    """read_until_pixels(path: str, stop_tags: typing.Sequence[tuple[int, int]] | None = None) -> bytes"""

def is_dicom_part10(path: str) -> bool:
    """is_dicom_part10(path: str) -> bool"""

class DCMGroup:
    """One series group, as returned by group_series. Not constructible."""

    @property
    def paths(self) -> list[str]:
        """The group's paths (a new list on each access)."""
    @property
    def is_localizer(self) -> bool: ...

def group_series(
    path_meta_pairs: Sequence[tuple[str, dict[str, Any]]],
    group_by_tags: Sequence[str],
    split_localizer: bool,
) -> list[DCMGroup]:
    """group_series(path_meta_pairs: typing.Sequence[tuple[str, dict[str, typing.Any]]], group_by_tags: typing.Sequence[str], split_localizer: bool) -> list[DCMGroup]"""

def create_dcm_as_bytes(tags: Mapping[str, Any]) -> bytes:
    """create_dcm_as_bytes(tags: dict[str, typing.Any]) -> bytes"""

class ValidationReport(TypedDict):
    warnings: list[str]
    errors: list[str]

class DeidProfile:
    """A loaded de-identification profile. Not constructible: load one with
    `DeidProfile.from_yaml`. Immutable."""

    @staticmethod
    def from_yaml(yaml: str) -> DeidProfile:
        """from_yaml(yaml: str) -> DeidProfile"""
    def validate(self) -> ValidationReport:
        """validate(self) -> dict[str, list[str]]

        Returns a dict with `warnings: list[str]` and `errors: list[str]`.
        """
    @staticmethod
    def validate_yaml(yaml: str) -> ValidationReport:
        """validate_yaml(yaml: str) -> dict[str, list[str]]

        Validate raw profile YAML directly, without parsing it yourself first.
        """
    @staticmethod
    def schema() -> str:
        """schema() -> str"""
