# How tools/gen_stubs.py refines the stubs that nanobind's stub generator
# writes from the built module: the types the binding's text signatures do
# not spell out (header values, rows, reports) and DCMGroup, which the module
# does not publish. Syntax: nanobind's pattern files (a query, then the
# indented lines that replace what it matches).

kiv_file_rs.dcm.__prefix__:
    # Arguments, return values, errors and the units of the metadata values
    # of every entry: REFERENCE.md, beside the README.
    \from typing import TypedDict
    \from collections.abc import Sequence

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

kiv_file_rs.dcm.parse_header$:
    def parse_header(bytes: bytes, include_tags: Sequence[str] | None = None) -> dict[str, HeaderValue]: ...

kiv_file_rs.dcm.parse_header_full$:
    def parse_header_full(bytes: bytes) -> list[HeaderRow]:
        \doc

kiv_file_rs.dcm.DeidProfile.validate$:
    def validate(self) -> ValidationReport:
        \doc

kiv_file_rs.dcm.DeidProfile.validate_yaml$:
    @staticmethod
    def validate_yaml(yaml: str) -> ValidationReport:
        \doc

kiv_file_rs.dcm.DeidProfile.deid_dcm_with_report$:
    def deid_dcm_with_report(self, bytes: bytes) -> tuple[bytes, list[DeidReportRow]]:
        \doc

kiv_file_rs.dcm.Context.parse_header$:
    def parse_header(self, bytes: bytes) -> dict[str, HeaderValue]: ...

kiv_file_rs.dcm.Context.deid_header_with_report$:
    def deid_header_with_report(self, bytes: bytes) -> tuple[bytes, list[DeidReportRow]]:
        \doc

kiv_file_rs.dcm.__all__$:
    __all__: list[str] = ['parse_header', 'parse_header_full', 'get_kiv_meta', 'read_until_pixels', 'is_dicom_part10', 'group_series', 'create_dcm_as_bytes', 'Context', 'DeidProfile']

kiv_file_rs.__all__$:
    __all__: list[str] = ['dcm']
