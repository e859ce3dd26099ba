"""Platform metadata from header dicts: from parse_header of pydicom-built files, and plain dicts."""

from collections import OrderedDict

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from conftest import dataset, part10_bytes
from kiv_file_rs.dcm import get_kiv_meta, parse_header


def meta_of_file(**elements) -> dict:
    return get_kiv_meta(parse_header(part10_bytes(dataset(**elements))))


def test_a_scanner_header_gives_every_key():
    meta = meta_of_file(
        PatientName="DOE^JANE^M^^", PatientID="P-0042", PatientSex="F", PatientAge="045Y",
        PatientWeight="61.5", OperatorsName=["TECH^ANNA", "RT^BEN"],
        StudyInstanceUID="1.2.840.99.1", StudyDescription="BRAIN W/O", StudyDate="20240115",
        StudyTime="083000.250", TimezoneOffsetFromUTC="+0100",
        SeriesInstanceUID="1.2.840.99.1.2", SeriesNumber="3", SeriesDescription="T1 AX",
        AcquisitionDate="20240115", AcquisitionTime="083512.5", ProtocolName="T1_MPRAGE",
        Rows=256, ImagePositionPatient=[0, 0, 0],
    )
    assert meta == {
        "subject.label": "P-0042",
        "subject.firstname": "JANE",
        "subject.lastname": "DOE",
        "subject.sex": "F",
        "session.uid": "1.2.840.99.1",
        "session.label": "BRAIN W/O",
        "session.age": "1420092000",
        "session.weight": "61.5",
        "session.operator": "ANNA TECH, BEN RT",
        "session.timestamp": "2024-01-15T08:30:00.250+01:00",
        "acquisition.uid": "1.2.840.99.1.2",
        "acquisition.label": "3 - T1 AX",
        "acquisition.timestamp": "2024-01-15T08:35:12.500+01:00",
    }


def test_a_file_with_none_of_the_keywords_gives_an_empty_map():
    assert meta_of_file(Rows=2, Columns=2, Modality="CT") == {}


def test_values_as_parse_header_gives_them():
    # IS and DS arrive as numbers, multi-valued IS as a list (no series number),
    # an empty element as None (left out).
    meta = meta_of_file(SeriesNumber=["1", "2"], SeriesDescription="LOC", PatientWeight="70",
                        PatientAge="", PatientBirthDate="19800101", AcquisitionDate="20200101",
                        AcquisitionTime="120000")
    assert meta["acquisition.label"] == "LOC"
    assert meta["session.weight"] == "70"
    assert meta["session.age"] == "1262347200"


@pytest.mark.parametrize(
    "header, expected",
    [
        ({"PatientName": "DOE^JOHN^Q^^"}, {"subject.lastname": "DOE", "subject.firstname": "JOHN"}),
        ({"PatientName": "^JOHN"}, {"subject.firstname": "JOHN"}),
        ({"PatientName": "John Ronald Doe"}, {"subject.firstname": "John Ronald", "subject.lastname": "Doe"}),
        ({"PatientName": "Doe"}, {"subject.lastname": "Doe"}),
        ({"PatientName": "Müller^Zoë"}, {"subject.lastname": "Müller", "subject.firstname": "Zoë"}),
        ({"PatientName": ["DOE^JANE", "ALIAS^X"]}, {"subject.lastname": "DOE", "subject.firstname": "JANE"}),
        ({"StudyDescription": " Brain "}, {"session.label": " Brain "}),
        ({"StudyDescription": "   ", "StudyInstanceUID": "1.2.3"}, {"session.uid": "1.2.3", "session.label": "1.2.3"}),
        ({"OperatorsName": ["DOE^JANE", "SMITH"]}, {"session.operator": "JANE DOE, SMITH"}),
        ({"PatientWeight": 70.0}, {"session.weight": "70"}),
        ({"PatientWeight": "70.5"}, {"session.weight": "70.5"}),
        ({"PatientWeight": " 70"}, {}),
        ({"PatientWeight": float("nan")}, {}),
        ({"SeriesNumber": 3, "SeriesDescription": "T1 AX"}, {"acquisition.label": "3 - T1 AX"}),
        ({"SeriesNumber": 3.0, "SeriesDescription": "T1 AX"}, {"acquisition.label": "T1 AX"}),
        ({"SeriesNumber": "3", "ProtocolName": "LOC"}, {"acquisition.label": "3 - LOC"}),
        # Python values follow the header conversion rules.
        ({"SeriesNumber": True, "ProtocolName": "LOC"}, {"acquisition.label": "1 - LOC"}),
        ({"SeriesNumber": 2**70, "ProtocolName": "LOC"}, {"acquisition.label": "LOC"}),
        ({"PatientWeight": 2**70}, {"session.weight": "1180591620717411300000"}),
        ({"PatientID": b"P1"}, {}),
        ({"PatientID": {"a": 1}}, {}),
        ({"PatientID": []}, {}),
        ({"PatientID": ["P1"]}, {"subject.label": "P1"}),
        ({"PatientID": None, "PatientSex": 1}, {}),
        ({"UnknownKeyword": "x", "(0019,1001)": "y"}, {}),
    ],
)
def test_fields(header, expected):
    assert get_kiv_meta(header) == expected


@pytest.mark.parametrize(
    "age, seconds",
    [("045Y", "1420092000"), ("3M", "7776000"), ("12w", "7257600"), ("45 D", "1420092000"),
     ("99999999999999999999Y", None)],
)
def test_age_from_patient_age(age, seconds):
    meta = get_kiv_meta({"PatientAge": age, "PatientBirthDate": "19800101", "AcquisitionDate": "20200101"})
    assert meta.get("session.age") == seconds


@pytest.mark.parametrize(
    "birth, age",
    [("19800101", "1262347200"), ("20200102", None), ("nonsense", None)],
)
def test_age_from_birth_date(birth, age):
    meta = get_kiv_meta({"PatientBirthDate": birth, "AcquisitionDate": "20200101", "AcquisitionTime": "120000"})
    assert meta.get("session.age") == age


@pytest.mark.parametrize(
    "study_time, tz, timestamp",
    [
        ("140509", "-0500", "2020-01-31T14:05:09-05:00"),
        ("140509", "0100", "2020-01-31T14:05:09+01:00"),
        ("140509+0100", "-0500", "2020-01-31T14:05:09+01:00"),
        ("140509", None, "2020-01-31T14:05:09+00:00"),
        ("140509", "+01:00", None),
        ("140509", "EST", None),
        ("140509", "", None),
    ],
)
def test_session_timestamp_and_offsets(study_time, tz, timestamp):
    header = {"StudyDate": "20200131", "StudyTime": study_time, "StudyInstanceUID": "1.2.3"}
    if tz is not None:
        header["TimezoneOffsetFromUTC"] = tz
    meta = get_kiv_meta(header)
    assert meta.get("session.timestamp") == timestamp
    assert meta.get("acquisition.timestamp") == timestamp
    # Without a description the label is the timestamp, else the UID.
    assert meta["session.label"] == ("2020-01-31T14-05-09" if timestamp else "1.2.3")


@pytest.mark.parametrize(
    "value, timestamp",
    [("20200131140509.123456", "2020-01-31T14:05:09.123456+00:00"),
     ("20200131140509.5", "2020-01-31T14:05:09.500+00:00"),
     ("20200131140509", "2020-01-31T14:05:09+00:00")],
)
def test_acquisition_date_time(value, timestamp):
    assert get_kiv_meta({"AcquisitionDateTime": value})["acquisition.timestamp"] == timestamp


def test_timestamps_inside_uids():
    meta = get_kiv_meta({"StudyInstanceUID": "1.2.840.99.20200131140509123.1",
                         "SeriesInstanceUID": "1.2.840.99.19991231235959.2"})
    assert meta["session.timestamp"] == "2020-01-31T14:05:09+00:00"
    assert meta["acquisition.timestamp"] == "1999-12-31T23:59:59+00:00"
    assert meta["acquisition.label"] == "1999-12-31T23-59-59"


@pytest.mark.parametrize(
    "call",
    [
        lambda h: get_kiv_meta(h),
        lambda h: get_kiv_meta(h, None),
        lambda h: get_kiv_meta(h, ["anything"]),
        lambda h: get_kiv_meta(header=h, _mappings=("a", "b")),
        lambda h: get_kiv_meta(OrderedDict(h)),
    ],
)
def test_accepted_arguments(call):
    assert call({"PatientID": "P1"}) == {"subject.label": "P1"}


@pytest.mark.parametrize(
    "call, needle",
    [
        (lambda: get_kiv_meta({}, "PatientID"), "_mappings"),
        (lambda: get_kiv_meta({}, [1]), "_mappings"),
        (lambda: get_kiv_meta({}, 5), "_mappings"),
        (lambda: get_kiv_meta([("PatientID", "x")]), "header"),
        (lambda: get_kiv_meta({1: "x"}), "header"),
        (lambda: get_kiv_meta(), None),
        (lambda: get_kiv_meta({}, None, None), None),
        (lambda: get_kiv_meta({}, mappings=None), None),
    ],
)
def test_refused_arguments(call, needle):
    with pytest.raises(TypeError, match=needle):
        call()


def test_other_keys_are_checked_but_never_matter():
    class Odd:
        def __repr__(self):
            raise RuntimeError("no repr")

    header = {"PatientID": "P1", "ImagePositionPatient": [1.0, 2.0], "Other": Odd(), "\ud800": 1}
    assert get_kiv_meta(header) == {"subject.label": "P1"}
    with pytest.raises(TypeError, match="header"):
        get_kiv_meta({"PatientID": "P1", 5: "x"})


def test_returns_a_new_dict_of_str_and_leaves_the_header_alone():
    header = {"PatientID": "P1", "PatientWeight": 70, "SeriesNumber": 3, "ProtocolName": "X"}
    before = dict(header)
    first, second = get_kiv_meta(header), get_kiv_meta(header)
    assert first == second and first is not second
    assert header == before
    assert all(type(k) is str and type(v) is str for k, v in first.items())


def test_signature_is_shown():
    assert get_kiv_meta.__doc__.startswith("get_kiv_meta(header: dict[str, typing.Any], _mappings")


KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "OperatorsName", "PatientAge",
    "PatientBirthDate", "PatientID", "PatientName", "PatientSex", "PatientWeight", "ProtocolName",
    "SeriesDate", "SeriesDescription", "SeriesInstanceUID", "SeriesNumber", "SeriesTime",
    "StudyDate", "StudyDescription", "StudyInstanceUID", "StudyTime", "TimezoneOffsetFromUTC",
]
DATEISH = st.text(alphabet="0123456789+-.^ :TZYMWDy\u00e9\u0663", max_size=30)
VALUES = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(allow_nan=True, allow_infinity=True),
    DATEISH, st.text(max_size=20), st.lists(st.one_of(DATEISH, st.integers()), max_size=3),
)


@settings(max_examples=400)
@given(st.dictionaries(st.sampled_from(KEYWORDS), VALUES))
def test_extraction_never_fails(header):
    meta = get_kiv_meta(header)
    assert all(type(k) is str and type(v) is str for k, v in meta.items())
    assert set(meta) <= {
        "subject.label", "subject.firstname", "subject.lastname", "subject.sex", "session.uid",
        "session.label", "session.age", "session.weight", "session.operator", "session.timestamp",
        "acquisition.uid", "acquisition.label", "acquisition.timestamp",
    }
