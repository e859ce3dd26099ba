"""The module frame: imports, exports and argument conversion."""

import re
import sys

import pytest

import kiv_file_rs
import kiv_file_rs.dcm
from kiv_file_rs.dcm import parse_header


def test_submodule_is_registered():
    assert kiv_file_rs.dcm is sys.modules["kiv_file_rs.dcm"]
    assert kiv_file_rs.__all__ == ["dcm"]
    assert kiv_file_rs.dcm.__all__[0] == "parse_header"
    assert all(hasattr(kiv_file_rs.dcm, name) for name in kiv_file_rs.dcm.__all__)


def test_signature_is_shown():
    assert kiv_file_rs.dcm.parse_header.__doc__.startswith("parse_header(bytes: bytes, include_tags")


@pytest.mark.parametrize("include_tags", [["PatientID"], ("PatientID",), None, []])
def test_tag_lists_accept_any_sequence_of_str(ct_bytes, include_tags):
    assert parse_header(ct_bytes, include_tags=include_tags)["PatientID"] == "12345"


@pytest.mark.parametrize(
    "call, needle",
    [
        (lambda b: parse_header(b, include_tags="PatientID"), "argument 'include_tags'"),
        (lambda b: parse_header(b, include_tags=[1]), "argument 'include_tags' .*item 0 is int"),
        (lambda b: parse_header(b, include_tags=b"PatientID"), "argument 'include_tags' .*not bytes"),
        (lambda b: parse_header(bytearray(b)), "argument 'bytes' must be bytes, not bytearray"),
        (lambda b: parse_header(memoryview(b)), "argument 'bytes' must be bytes, not memoryview"),
        (lambda b: parse_header(None), "argument 'bytes' must be bytes, not NoneType"),
        # The binding layer's own refusals show the signature.
        (lambda b: parse_header(), r"incompatible function arguments.*parse_header\(bytes: bytes"),
        (lambda b: parse_header(b, nope=1), r"incompatible function arguments.*parse_header\(bytes: bytes"),
    ],
)
def test_wrong_argument_types_raise_type_error(ct_bytes, call, needle):
    with pytest.raises(TypeError, match=re.compile(needle, re.S)):
        call(ct_bytes)


def test_a_single_str_is_never_a_list_of_characters(ct_bytes):
    with pytest.raises(TypeError, match="string cannot be taken as a list"):
        parse_header(ct_bytes, include_tags="PatientID")


def test_keyword_arguments(ct_bytes):
    assert parse_header(bytes=ct_bytes, include_tags=None)["Rows"] == 512


def test_read_failure_is_value_error():
    with pytest.raises(ValueError, match="^get_dcm_meta failed: Failed to read file header: "):
        parse_header(b"\0" * 131)


def test_exports_follow_the_documented_order_and_the_stubs():
    import ast
    from pathlib import Path

    assert kiv_file_rs.dcm.__all__ == [
        "parse_header", "parse_header_full", "get_kiv_meta", "read_until_pixels", "is_dicom_part10",
        "group_series", "create_dcm_as_bytes", "Context", "DeidProfile",
    ]
    stub = Path(__file__).parents[2] / "python" / "kiv_file_rs-stubs" / "dcm.pyi"
    tree = ast.parse(stub.read_text())
    exported = kiv_file_rs.dcm.__all__
    # Every function of the stubs is exported; classes only where listed
    # (helper types such as HeaderRow are the stubs' own).
    declared = [n.name for n in tree.body
                if isinstance(n, ast.FunctionDef)
                or (isinstance(n, ast.ClassDef) and n.name in exported)]
    assert declared == exported
    stub_all = next(ast.literal_eval(n.value) for n in tree.body
                    if isinstance(n, ast.AnnAssign) and getattr(n.target, "id", None) == "__all__")
    assert stub_all == exported


class Meddler:
    """An integer whose __index__ runs `action` first: Python code that runs
    in the middle of a conversion and drops what the conversion is reading."""

    def __init__(self, action):
        self.action = action

    def __index__(self):
        self.action()
        return 7


def test_values_that_drop_their_container_while_converted():
    tags = {"Rows": None, "Columns": 16, "PatientName": "DOE^JOHN"}
    tags["Rows"] = Meddler(tags.clear)
    header = kiv_file_rs.dcm.parse_header(kiv_file_rs.dcm.create_dcm_as_bytes(tags))
    assert (header["Rows"], header["Columns"], header["PatientName"]) == (7, 16, "DOE^JOHN")

    values = [1, 2, 3]
    values[0] = Meddler(values.clear)
    header = {"Rows": values, "StudyInstanceUID": "1.2", "SeriesInstanceUID": "1.2.3"}
    meta = kiv_file_rs.dcm.get_kiv_meta(header)
    assert meta["session.uid"] == "1.2"

    pair = ["a.dcm", {"StudyInstanceUID": "1.2", "InstanceNumber": None}]
    pair[1]["InstanceNumber"] = Meddler(lambda: pair.clear())
    [group] = kiv_file_rs.dcm.group_series([pair, ("b.dcm", {"StudyInstanceUID": "1.2"})],
                                          ["StudyInstanceUID"], True)
    assert sorted(group.paths) == ["a.dcm", "b.dcm"]


def test_interrupts_raised_while_converting_propagate():
    def interrupt():
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        kiv_file_rs.dcm.create_dcm_as_bytes({"Rows": Meddler(interrupt)})
    with pytest.raises(KeyboardInterrupt):
        kiv_file_rs.dcm.create_dcm_as_bytes({"Rows": [1, Meddler(interrupt)]})


def test_functions_pickle_by_reference():
    import pickle

    dcm = kiv_file_rs.dcm
    functions = [getattr(dcm, name) for name in dcm.__all__ if name != "DeidProfile"]
    functions += [dcm.DeidProfile.from_yaml, dcm.DeidProfile.validate]
    for function in functions:
        assert pickle.loads(pickle.dumps(function)) is function


def test_a_long_list_argument_is_refused_at_its_first_bad_item():
    import tracemalloc

    tracemalloc.start()
    try:
        with pytest.raises(TypeError, match="argument '_mappings' must be a sequence of str; item 0 is int"):
            kiv_file_rs.dcm.get_kiv_meta({}, range(10**7))
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20  # ten million ints were never made
