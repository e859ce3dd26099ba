from collections.abc import Sequence
from typing import Any, TypedDict


# Arguments, return values, errors and the units of the metadata values
# of every entry: REFERENCE.md, beside the README.

HeaderValue = int | float | str | list[str] | list[int] | list[float] | None

class HeaderRow(TypedDict):
    path: str
    keyword: str
    tag: str
    depth: int
    is_sq: bool
    value: str

class ValidationReport(TypedDict):
    warnings: list[str]
    errors: list[str]

class DeidReportRow(TypedDict):
    path: str
    action: str
    selector: str
    value_before: str | None
    value_after: str | None

class DCMGroup:
    """One series group, as returned by group_series. Not constructible."""

    @property
    def paths(self) -> list[str]:
        """The group's paths (a new list on each access)."""
    @property
    def is_localizer(self) -> bool: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

def parse_header(bytes: bytes, include_tags: Sequence[str] | None = None) -> dict[str, HeaderValue]: ...

__all__: list[str] = ['parse_header', 'parse_header_full', 'get_kiv_meta', 'read_until_pixels', 'is_dicom_part10', 'group_series', 'create_dcm_as_bytes', 'Context', 'DeidProfile']

def parse_header_full(bytes: bytes) -> list[HeaderRow]:
    """
    Walk every element in the DICOM header bytes in document order,
    including sequences and their nested items.

    Returns a list of dicts with keys:
      path, keyword, tag, depth, is_sq, value
    """

def get_kiv_meta(header: dict[str, Any], _mappings: Sequence[str] | None = None) -> dict[str, str]: ...

def read_until_pixels(path: str, stop_tags: Sequence[tuple[int, int]] | None = None) -> bytes: ...

def is_dicom_part10(path: str) -> bool: ...

def group_series(path_meta_pairs: Sequence[tuple[str, dict[str, Any]]], group_by_tags: Sequence[str], split_localizer: bool) -> list[DCMGroup]: ...

def create_dcm_as_bytes(tags: dict[str, Any]) -> bytes: ...

class Context:
    def __init__(self) -> None: ...

    @staticmethod
    def default() -> Context: ...

    def max_size(self, size: int) -> Context: ...

    def include_tags(self, tags: Sequence[str]) -> Context: ...

    def stop_at_tags(self, tags: Sequence[tuple[int, int]]) -> Context: ...

    def group_by_tags(self, tags: Sequence[str]) -> Context: ...

    def split_localizer(self, flag: bool) -> Context: ...

    def deid_profile(self, yaml: str) -> Context: ...

    def get_deid_profile(self) -> DeidProfile | None: ...

    def parse_header(self, bytes: bytes) -> dict[str, HeaderValue]: ...

    def get_kiv_meta(self, header: dict[str, Any]) -> dict[str, str]: ...

    def group_series(self, path_header_pairs: Sequence[tuple[str, dict[str, Any]]]) -> list[DCMGroup]: ...

    def deid_header(self, bytes: bytes) -> bytes: ...

    def deid_header_with_report(self, bytes: bytes) -> tuple[bytes, list[DeidReportRow]]:
        """
        De-identify DICOM bytes and return `(result_bytes, report)`.

        `report` is a `list[dict]` with one entry per touched field.
        Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.
        """

    def rename_file(self, filename: str, bytes: bytes) -> str | None: ...

    def read_until_pixels(self, path: str) -> bytes: ...

    def matches_file_filter(self, filename: str) -> bool: ...

    def __reduce__(self) -> tuple[object, ...]: ...

    def __setstate__(self, state: dict[str, Any]) -> None: ...

    @staticmethod
    def is_dcm_filename(filename: str) -> bool: ...

class DeidProfile:
    @staticmethod
    def from_yaml(yaml: str) -> DeidProfile: ...

    def validate(self) -> ValidationReport:
        """Returns a dict with `warnings: list[str]` and `errors: list[str]`."""

    @staticmethod
    def validate_yaml(yaml: str) -> ValidationReport:
        """Validate raw profile YAML directly, without parsing it yourself first."""

    def deid_dcm(self, bytes: bytes) -> bytes: ...

    def deid_dcm_with_report(self, bytes: bytes) -> tuple[bytes, list[DeidReportRow]]:
        """
        Apply the profile and return `(result_bytes, report)`.

        `report` is a `list[dict]` with one entry per touched field.
        Each dict has keys: `path`, `action`, `selector`, `value_before`, `value_after`.
        """

    @staticmethod
    def schema() -> str: ...

    def __reduce__(self) -> tuple[object, ...]: ...
