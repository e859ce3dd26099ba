"""Type stubs of kiv_file_rs.dcm."""

from typing import Sequence

__all__ = ["parse_header"]

HeaderValue = int | float | str | list[str] | list[int] | list[float] | None

def parse_header(bytes: bytes, include_tags: Sequence[str] | None = None) -> dict[str, HeaderValue]:
    """parse_header(bytes: bytes, include_tags: typing.Sequence[str] | None = None) -> dict[str, typing.Any]"""
