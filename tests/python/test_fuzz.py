"""Random and mutated bytes never crash the reader: they parse or raise ValueError."""

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from conftest import dataset, part10_bytes, bare_bytes
from kiv_file_rs.dcm import parse_header

SEED = part10_bytes(dataset(PatientName="DOE^JOHN", PatientID="1", Rows=2,
                            ImageOrientationPatient=[1, 0, 0, 0, 1, 0]))
BARE = bare_bytes(dataset(PatientName="DOE^JOHN", PatientID="1", Rows=2), implicit=True)


def parse_or_refuse(data, include_tags=None):
    try:
        header = parse_header(data, include_tags)
    except ValueError as err:
        assert str(err).startswith("get_dcm_meta failed: ")
        return
    assert isinstance(header, dict)


@settings(max_examples=300, suppress_health_check=[HealthCheck.too_slow])
@given(st.binary(max_size=600))
def test_random_bytes(data):
    parse_or_refuse(data)
    parse_or_refuse(b"\0" * 128 + b"DICM" + data)


@settings(max_examples=400, suppress_health_check=[HealthCheck.too_slow])
@given(st.sampled_from([SEED, BARE]),
       st.lists(st.tuples(st.integers(0, 10_000), st.integers(0, 255)), max_size=8),
       st.integers(0, 10_000))
def test_mutated_files(seed, flips, cut):
    data = bytearray(seed)
    for at, byte in flips:
        data[at % len(data)] = byte
    parse_or_refuse(bytes(data[: max(cut, 132)]), ["PatientName", '(0019,"X",10)', "00081140"])
