"""The JSON Schema of the de-identification profile format."""

from __future__ import annotations

import json

import pytest

jsonschema = pytest.importorskip("jsonschema")

import kiv_file_rs.dcm as dcm  # noqa: E402

DeidProfile = getattr(dcm, "DeidProfile", None)
if DeidProfile is None:
    pytest.skip("kiv_file_rs.dcm.DeidProfile is not bound in this build", allow_module_level=True)

DRAFT7 = "http://json-schema.org/draft-07/schema#"

DEFINITIONS = [
    "DeidProfileV1", "DicomSectionV1", "FieldAction", "RemoveAction", "KeepAction",
    "ReplaceWithAction", "IncrementDateAction", "JitterUnit", "IncrementDatetimeAction",
    "HashAction", "HashUidAction", "JitterAction", "JitterType", "AllowlistEntry",
    "FilenameRule", "AgeUnit",
]


@pytest.fixture(scope="module")
def text() -> str:
    return DeidProfile.schema()


@pytest.fixture(scope="module")
def schema(text) -> dict:
    return json.loads(text)


@pytest.fixture(scope="module")
def validator(schema):
    return jsonschema.Draft7Validator(schema)


def failing_keywords(validator, instance) -> set[str]:
    """Every keyword that failed, down through the alternatives of anyOf."""
    out = set()
    stack = list(validator.iter_errors(instance))
    while stack:
        error = stack.pop()
        out.add(error.validator)
        stack.extend(error.context or [])
    return out


def matching_kinds(schema, entry) -> list[str]:
    """Names of the field-entry alternatives that accept `entry`."""
    names = []
    for alternative in schema["definitions"]["FieldAction"]["anyOf"]:
        ref = alternative.get("$ref") or alternative["allOf"][0]["$ref"]
        sub = {"definitions": schema["definitions"], "allOf": [alternative]}
        if jsonschema.Draft7Validator(sub).is_valid(entry):
            names.append(ref.rsplit("/", 1)[1])
    return names


def test_schema_is_a_valid_draft7_document(schema):
    jsonschema.Draft7Validator.check_schema(schema)
    assert schema["$schema"] == DRAFT7
    assert schema["title"] == "DeidProfile"
    assert list(schema["definitions"]) == DEFINITIONS


def test_schema_is_compact_json(text, schema):
    assert text == json.dumps(schema, separators=(",", ":"), ensure_ascii=False)


FULL_SECTION = {
    "fields": [
        {"name": "PatientName", "remove": True},
        {"regex": r"00100020", "keep": True},
        {"name": "PatientID", "replace-with": "ANON", "replace-with-insert": False},
        {"name": "StudyDate", "increment-date": True, "date-format": "%Y%m%d",
         "date-increment-override": -7, "jitter-date": True, "jitter-unit": "weeks",
         "jitter-range": 2.5, "datetime-min": "19000101", "datetime-max": "-10years"},
        {"name": "AcquisitionDateTime", "increment-datetime": True,
         "datetime-format": "%Y%m%d%H%M%S.%f", "jitter-unit": "seconds"},
        {"name": "AccessionNumber", "hash": True},
        {"name": "StudyInstanceUID", "hashuid": True},
        {"name": "PatientWeight", "jitter": True, "jitter-type": "int", "jitter-range": 5,
         "jitter-min": 20, "jitter-max": 200.0},
        {"name": "PatientSex"},
    ],
    "filenames": [{"input-regex": r"^(?P<id>\w+)\.dcm$", "output": "{id}.dcm"}],
    "file-filter": ["*.dcm", "*.DCM"],
    "date-increment": -17.5,
    "date-format": "%Y%m%d",
    "datetime-format": "%Y%m%d%H%M%S",
    "jitter-date": False,
    "jitter-unit": "days",
    "datetime-min": "19000101",
    "datetime-max": "+1years",
    "jitter-type": "float",
    "jitter-range": 2,
    "patient-age-from-birthdate": True,
    "patient-age-units": "Y",
    "recurse-sequence": True,
    "remove-private-tags": True,
    "remove-undefined": False,
    "uid-prefix-fields": 4,
    "uid-suffix-fields": 1,
    "uid-numeric-name": "1.2.826.0.1.3680043.10.188",
    "replace-with-insert": True,
    "salt": "pepper",
}

VALID = {
    "empty": {},
    "header only": {"version": 1, "name": "n", "description": "d"},
    "null section": {"dicom": None},
    "every key": {"version": 1, "name": "all", "dicom": FULL_SECTION},
    "null section keys": {"dicom": {key: None for key in FULL_SECTION}},
    "inert action": {"dicom": {"fields": [{"name": "PatientName", "remove": False}]}},
}


@pytest.mark.parametrize("profile", VALID.values(), ids=VALID.keys())
def test_profiles_of_the_format_validate(validator, profile):
    assert failing_keywords(validator, profile) == set()
    # The loader is wider than the schema, so what the schema takes must load.
    DeidProfile.from_yaml(json.dumps(profile))


def test_a_yaml_document_validates(validator):
    yaml = pytest.importorskip("yaml")
    text = """
version: 1
name: site default
dicom:
  date-increment: -30
  jitter-unit: hours
  patient-age-units: "M"
  uid-prefix-fields: 3
  file-filter:
    - "*.dcm"
  fields:
    - name: PatientName
      replace-with: REDACTED
    - regex: ".*Date$"
      increment-date: true
      jitter-range: 3
    - name: "(0010, 0020)"
  filenames:
    - input-regex: "^(.*)$"
      output: "anon_{0}"
"""
    assert failing_keywords(validator, yaml.safe_load(text)) == set()
    DeidProfile.from_yaml(text)


# Keys of other tools sharing the format: the loader keeps or tolerates them,
# the schema describes this engine only and refuses them.
FOREIGN = {
    "top-level section": {"jpg": {"fields": []}},
    "section setting": {"dicom": {"secret-key": "s3cr3t"}},
    "field entry action": {"dicom": {"fields": [{"name": "PatientID", "encrypt": True,
                                                 "asymmetric-encryption": False}]}},
    "option beside an action": {"dicom": {"fields": [{"name": "PatientID", "remove": True,
                                                      "regex-sub": True, "output": "x"}]}},
}


@pytest.mark.parametrize("profile", FOREIGN.values(), ids=FOREIGN.keys())
def test_other_tools_keys_load_but_fail_the_schema(validator, profile):
    DeidProfile.from_yaml(json.dumps(profile))
    assert not validator.is_valid(profile)
    assert "additionalProperties" in failing_keywords(validator, profile)


INVALID = {
    "unsupported version": ({"version": 2}, "const"),
    "unknown jitter unit": ({"dicom": {"jitter-unit": "Days"}}, "enum"),
    "unknown jitter type": ({"dicom": {"jitter-type": "integer"}}, "enum"),
    "negative uid fields": ({"dicom": {"uid-prefix-fields": -1}}, "minimum"),
    "fractional uid fields": ({"dicom": {"uid-suffix-fields": 1.5}}, "type"),
    "text as a flag": ({"dicom": {"remove-undefined": "yes"}}, "type"),
    "rule without output": ({"dicom": {"filenames": [{"input-regex": "a"}]}}, "required"),
    "rule with a third key": (
        {"dicom": {"filenames": [{"input-regex": "a", "output": "b", "flags": "i"}]}},
        "additionalProperties"),
    "option of another action": (
        {"dicom": {"fields": [{"name": "PatientID", "remove": True, "jitter-range": 1}]}},
        "additionalProperties"),
    # Forms the loader reads but the schema does not describe.
    "single file pattern": ({"dicom": {"file-filter": "*.dcm"}}, "type"),
    "lower-case age unit": ({"dicom": {"patient-age-units": "y"}}, "enum"),
    "numeric replacement": ({"dicom": {"fields": [{"name": "PatientID", "replace-with": 12}]}},
                            "type"),
}


@pytest.mark.parametrize("profile, keyword", INVALID.values(), ids=INVALID.keys())
def test_wrong_forms_fail_the_schema(validator, profile, keyword):
    assert not validator.is_valid(profile)
    assert keyword in failing_keywords(validator, profile)


@pytest.mark.parametrize(
    "entry, kinds",
    [
        ({"name": "PatientName"}, ["AllowlistEntry"]),
        ({}, ["AllowlistEntry"]),
        ({"name": "PatientName", "remove": True}, ["RemoveAction"]),
        ({"regex": "Date$", "increment-datetime": False}, ["IncrementDatetimeAction"]),
        ({"name": "PatientName", "remove": True, "hash": True}, []),
        ({"name": "PatientName", "keep": True, "replace-with": "x"}, []),
        ({"name": "PatientName", "remvoe": True}, []),
    ],
)
def test_a_field_entry_matches_at_most_one_kind(schema, entry, kinds):
    assert matching_kinds(schema, entry) == kinds
