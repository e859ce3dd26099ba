"""DeidProfile: loading a profile from YAML, validating it, and its surface."""

from __future__ import annotations

import json

import pytest

from kiv_file_rs.dcm import DeidProfile

FIELD = "dicom:\n  fields:\n    - {}\n"


def entry(body: str) -> str:
    return FIELD.format(body.replace("\n", "\n      "))


def load_error(yaml: str) -> str:
    with pytest.raises(ValueError) as info:
        DeidProfile.from_yaml(yaml)
    return str(info.value)


def test_has_no_constructor():
    with pytest.raises(TypeError):
        DeidProfile()


def test_from_yaml_is_a_plain_static_method():
    profile = DeidProfile.from_yaml(yaml="{}")
    assert isinstance(profile, DeidProfile)
    assert isinstance(profile.from_yaml("dicom: {}"), DeidProfile)  # no self bound
    assert DeidProfile.validate_yaml(yaml="{}") == {"warnings": [], "errors": []}


def test_docstrings_and_signatures():
    assert DeidProfile.__doc__ in (None, "")
    assert DeidProfile.from_yaml.__doc__ == "from_yaml(yaml: str) -> DeidProfile"
    assert DeidProfile.validate.__doc__ == (
        "validate(self) -> dict[str, list[str]]\n\n"
        "Returns a dict with `warnings: list[str]` and `errors: list[str]`.")
    assert DeidProfile.validate_yaml.__doc__ == (
        "validate_yaml(yaml: str) -> dict[str, list[str]]\n\n"
        "Validate raw profile YAML directly, without parsing it yourself first.")
    assert DeidProfile.schema.__doc__ == "schema() -> str"


@pytest.mark.parametrize("call", [
    lambda: DeidProfile.from_yaml(5),
    lambda: DeidProfile.from_yaml(b"{}"),
    lambda: DeidProfile.from_yaml(None),
    lambda: DeidProfile.from_yaml(),
    lambda: DeidProfile.from_yaml("{}", "{}"),
    lambda: DeidProfile.validate_yaml(b"{}"),
    lambda: DeidProfile.from_yaml("{}").validate(1),
    lambda: DeidProfile.schema(1),
])
def test_wrong_arguments_are_type_errors(call):
    with pytest.raises(TypeError):
        call()


def test_text_that_utf8_cannot_carry_still_loads():
    # A lone surrogate becomes "?", as in every text argument.
    assert DeidProfile.validate_yaml("name: \ud800x") == {"warnings": [], "errors": []}
    assert isinstance(DeidProfile.from_yaml("name: \ud800x"), DeidProfile)
    with pytest.raises(TypeError, match=r"^DeidProfile.from_yaml\(\): argument 'yaml' must be str, not bytes$"):
        DeidProfile.from_yaml(b"{}")


def test_profiles_are_immutable():
    profile = DeidProfile.from_yaml("dicom: {}")
    with pytest.raises(AttributeError):
        profile.dicom = None


@pytest.mark.parametrize("yaml, message", [
    ("version: 2\ndicom: [not, a, section]\n", "Unsupported profile version: 2"),
    ("version: 0\n", "Unsupported profile version: 0"),
    ("version: -1\n", "YAML parse error: 1:10: version: invalid value: integer `-1`, "
                      "expected an unsigned 32-bit integer"),
    ('version: "1"\n', 'YAML parse error: 1:10: version: invalid type: string "1", '
                       "expected an unsigned 32-bit integer"),
    (entry("name: PatientName\nremove: true\nhash: true"),
     "YAML parse error: 3:7: dicom.fields[0]: multiple action keys present (remove, hash) "
     "— exactly one action is allowed per field entry"),
    (entry("name: PatientName\nremvoe: true"),
     "YAML parse error: 4:7: dicom.fields[0]: unknown key 'remvoe' — did you mean 'remove'?"),
    (entry("name: PatientName\nfrobnicate: true"),
     "YAML parse error: 4:7: dicom.fields[0]: unknown key 'frobnicate' — not one of this "
     "engine's action keys, or a documented cross-tool action"),
    (entry("name: PatientName\nremove: true\njitter-range: 2"),
     "YAML parse error: 5:7: dicom.fields[0]: unknown key 'jitter-range' — not one of this "
     "engine's action keys, or a documented cross-tool action"),
    ("dicom:\n  fields:\n    - [a]\n",
     "YAML parse error: 3:7: dicom.fields[0]: field entry must be a YAML mapping"),
    ("dicom:\n  fields:\n    - PatientName\n",
     "YAML parse error: 3:7: dicom.fields[0]: field entry must be a YAML mapping"),
    (entry("name: x\nreplace-with: true"),
     "YAML parse error: 4:21: dicom.fields[0].replace-with: data did not match any variant of "
     "untagged enum StringOrArray"),
    ("dicom:\n  file-filter: 5\n",
     "YAML parse error: 2:16: dicom.file-filter: data did not match any variant of untagged "
     "enum StringOrVec"),
    ("dicom:\n  patient-age-units: W\n",
     "YAML parse error: 2:22: dicom.patient-age-units: invalid age unit: W"),
    ("dicom:\n  jitter-unit: Days\n",
     "YAML parse error: 2:16: dicom.jitter-unit: unknown variant `Days`, expected one of "
     "`weeks`, `days`, `hours`, `minutes`, `seconds`"),
    ("dicom:\n  filenames:\n    - input-regex: a\n      output: b\n      extra: c\n",
     "YAML parse error: 5:7: dicom.filenames[0]: unknown field `extra`, expected `input-regex` "
     "or `output`"),
    ("dicom:\n  filenames:\n    - input-regex: a\n",
     "YAML parse error: 3:7: dicom.filenames[0]: missing field `output`"),
    ("dicom:\n  remove-undefined: true\n  remove-undefined: false\n",
     "YAML parse error: 3:3: dicom: duplicate field `remove-undefined`"),
    (entry("name: 00100010\nremove: true"),
     "YAML parse error: 3:13: dicom.fields[0].name: invalid type: integer `100010`, "
     "expected a string"),
])
def test_load_failures(yaml, message):
    assert load_error(yaml) == message


@pytest.mark.parametrize("yaml", [
    "{}",
    "",
    "dicom:\n",
    "dicom: null\n",
    entry("name: PatientName\nremove: false"),
    entry("name: PatientID\nencrypt: true\nasymmetric-encryption: true"),
    entry("name: PatientName\nremove: true\nregex-sub: true\noutput: x"),
    entry("name: PatientName\nreplace-with: 12"),
    entry("name: PatientName\nreplace-with: []"),
    "dicom:\n  file-filter: '*.dcm'\n",
    "dicom:\n  file-filter: ['*.dcm']\n",
    "dicom:\n  patient-age-units: y\n",
    "other-tool: {anything: [1, 2]}\ndicom:\n  jiter-unit: days\n",
])
def test_loads(yaml):
    assert isinstance(DeidProfile.from_yaml(yaml), DeidProfile)


def test_validate_returns_warnings_then_errors():
    profile = DeidProfile.from_yaml(
        "zeta: 1\nalpha: 2\n"
        "dicom:\n"
        "  jiter-unit: days\n"
        "  secret-key: k\n"
        "  frobnicate: 1\n"
        "  file-filter: '['\n"
        "  fields:\n"
        "    - regex: '('\n"
        "      remove: true\n"
        "    - name: PatientID\n"
        "      encrypt: true\n"
        "      asymmetric-encryption: true\n"
        "    - name: NotAKeyword\n"
        "      hash: true\n"
        "    - name: (0010, 0010)\n"
        "      remove: true\n"
        "    - name: 50xx0010\n"
        "      remove: true\n")
    report = profile.validate()
    assert list(report) == ["warnings", "errors"]
    assert report["warnings"] == [
        "dicom.fields[1]: key(s) [encrypt, asymmetric-encryption] are a documented action from "
        "another tool sharing this profile format — not applied by this engine",
        "dicom.secret-key: a documented setting from another tool sharing this profile format — "
        "not applied by this engine",
        "alpha: unrecognized top-level key — likely a setting or file-type section from another "
        "tool sharing this profile format",
        "zeta: unrecognized top-level key — likely a setting or file-type section from another "
        "tool sharing this profile format",
    ]
    errors = report["errors"]
    assert len(errors) == 5
    assert errors[0].startswith("dicom.fields[0]: invalid regex '(': ")
    assert errors[1] == ("dicom.fields[2]: unresolvable field name 'NotAKeyword': "
                         "Invalid tag name: NotAKeyword")
    assert errors[2].startswith("dicom.file-filter[0]: invalid glob '[': ")
    assert errors[3:] == [
        "dicom.frobnicate: unknown key — not one of this engine's settings, or a documented "
        "cross-tool global setting",
        "dicom.jiter-unit: unknown key — did you mean 'dicom.jitter-unit'?",
    ]


def test_a_valid_profile_has_empty_lists():
    report = DeidProfile.from_yaml(entry("name: PatientName\nremove: true")).validate()
    assert report == {"warnings": [], "errors": []}
    assert list(report) == ["warnings", "errors"]


def test_numbers_that_no_date_or_jitter_can_use_are_errors():
    yaml = ("dicom:\n  date-increment: .nan\n  jitter-range: -.inf\n  fields:\n"
            "    - {name: StudyDate, increment-date: true, date-increment-override: .inf}\n"
            "    - {name: Rows, jitter: true, jitter-max: .nan, jitter-min: 1.5}\n")
    assert DeidProfile.validate_yaml(yaml)["errors"] == [
        "dicom.fields[0].date-increment-override: must be a finite number, not inf",
        "dicom.fields[1].jitter-max: must be a finite number, not NaN",
        "dicom.date-increment: must be a finite number, not NaN",
        "dicom.jitter-range: must be a finite number, not -inf",
    ]


@pytest.mark.parametrize("yaml, prefix", [
    ("a: [1\n", "YAML parse error: "),
    ("{{{", "YAML parse error: "),
    ("version: 3\n", "Unsupported profile version: 3"),
])
def test_validate_yaml_reports_load_failures(yaml, prefix):
    report = DeidProfile.validate_yaml(yaml)
    assert list(report) == ["warnings", "errors"]
    assert report["warnings"] == []
    assert len(report["errors"]) == 1 and report["errors"][0].startswith(prefix)


def test_validate_yaml_of_a_loadable_profile_is_its_validation():
    yaml = "zeta: 1\ndicom:\n  jiter-unit: days\n"
    assert DeidProfile.validate_yaml(yaml) == DeidProfile.from_yaml(yaml).validate()


def test_salt_is_not_echoed_in_messages():
    yaml = "dicom:\n  salt: 'hunter2'\n  sallt: x\n"
    assert "hunter2" not in json.dumps(DeidProfile.validate_yaml(yaml))
    assert "hunter2" not in load_error("dicom:\n  salt: 'hunter2'\n  jitter-date: 5\n")
    # A salt of the wrong type is named by its kind alone.
    assert load_error("dicom:\n  salt: 918273645\n") == (
        "YAML parse error: 2:9: dicom.salt: invalid type: integer, expected a string")


def test_schema_is_compact_json_text():
    text = DeidProfile.schema()
    assert isinstance(text, str)
    assert json.loads(text)["title"] == "DeidProfile"
    assert ": " not in text[:200] and "\n" not in text


def test_alias_bombs_fail_quickly():
    lines = ["a0: &a0 [x, x, x, x, x, x, x, x, x, x]"]
    lines += [f"a{i}: &a{i} [" + ", ".join([f"*a{i - 1}"] * 10) + "]" for i in range(1, 9)]
    message = load_error("\n".join(lines))
    assert message.startswith("YAML parse error: ")
    assert "repetition limit exceeded" in message


# Arbitrary YAML never crashes or hangs the loader: every text either loads,
# or fails with one of the loader's two message forms, and validate_yaml
# agrees with from_yaml.

from hypothesis import HealthCheck, given, settings  # noqa: E402
from hypothesis import strategies as st  # noqa: E402

KEYS = ["version", "name", "description", "dicom", "fields", "filenames", "file-filter",
        "date-increment", "jitter-unit", "jitter-type", "jitter-range", "patient-age-units",
        "remove-undefined", "uid-prefix-fields", "salt", "remove", "keep", "replace-with",
        "increment-date", "hash", "hashuid", "jitter", "regex", "encrypt", "secret-key",
        "input-regex", "output", "remvoe", "x", "<<"]
FRAGMENTS = KEYS + [
    ": ", ":", "\n", "\n  ", "\n    ", "- ", "-", "? ", "{", "}", "[", "]", ", ", "#", "---",
    "...", "%YAML 1.2\n", "&a ", "*a", "&b ", "*b", "!!str ", "!!int ", "!foo ", "! ", "|\n  ",
    ">-\n  ", "'", '"', "\\", "\t", "~", "null", "true", "yes", "0", "-1", "1", "2", "0x1F",
    "0o17", "1e3", ".inf", ".nan", "2.5", "9223372036854775808", "PatientName", "(0010, 0010)",
    "50xx0010", "(", "*.dcm", "é", "\u2028", "\x00", "\x85", "\ufeff",
]


def outcome(yaml: str):
    try:
        profile = DeidProfile.from_yaml(yaml)
    except ValueError as err:
        message = str(err)
        assert message.startswith(("YAML parse error: ", "Unsupported profile version: ")), message
        return None, message
    assert isinstance(profile, DeidProfile)
    return profile, None


def check(yaml: str) -> None:
    profile, message = outcome(yaml)
    report = DeidProfile.validate_yaml(yaml)
    assert list(report) == ["warnings", "errors"]
    assert all(isinstance(t, str) for t in report["warnings"] + report["errors"])
    if profile is None:
        assert report == {"warnings": [], "errors": [message]}
    else:
        assert report == profile.validate()


@settings(max_examples=400, deadline=2000, suppress_health_check=[HealthCheck.too_slow])
@given(st.lists(st.sampled_from(FRAGMENTS), max_size=40))
def test_yaml_fragments(parts):
    check("".join(parts))


@settings(max_examples=200, deadline=2000, suppress_health_check=[HealthCheck.too_slow])
@given(st.text(max_size=200))
def test_arbitrary_text(text):
    check(text)
    check("dicom:\n  fields:\n    - " + text)


SCALARS = (st.none() | st.booleans() | st.integers() | st.floats()
           | st.text(max_size=20) | st.sampled_from(KEYS))
VALUES = st.recursive(
    SCALARS,
    lambda inner: st.lists(inner, max_size=4)
    | st.dictionaries(st.sampled_from(KEYS) | st.text(max_size=8), inner, max_size=4),
    max_leaves=20,
)


@settings(max_examples=300, deadline=2000, suppress_health_check=[HealthCheck.too_slow])
@given(VALUES, st.sampled_from(["block", "flow"]))
def test_dumped_structures(value, style):
    yaml = pytest.importorskip("yaml")
    for document in (value, {"dicom": value}, {"dicom": {"fields": [value]}}):
        text = yaml.safe_dump(document, default_flow_style=(style == "flow"), allow_unicode=True)
        check(text)


# PyYAML writes YAML 1.1, where the last three are line breaks; in YAML 1.2
# they are ordinary characters, so a name holding one does not round-trip.
# Line breaks themselves are left out: PyYAML folds them into multi-line
# quoted scalars, whose blank lines our parser does not fold back alike.
LINE_BREAKS = "\n\r\x85\u2028\u2029"
NAME_CHARS = st.characters(blacklist_categories=("Cs",), blacklist_characters=LINE_BREAKS)


@settings(max_examples=300, deadline=2000, suppress_health_check=[HealthCheck.too_slow])
@given(st.text(NAME_CHARS, max_size=40), st.sampled_from(['"', "'"]))
def test_names_survive_the_round_trip(name, style):
    # Whatever the emitter does to quote a name, the loader reads it back as
    # the same text: either it resolves, or the error names it exactly.
    # (Quoted, since YAML 1.1 and 1.2 type some plain scalars differently,
    # e.g. 0E0.)
    yaml = pytest.importorskip("yaml")
    text = yaml.safe_dump({"dicom": {"fields": [{"name": name, "remove": True}]}},
                          allow_unicode=True, default_style=style)
    report = DeidProfile.validate_yaml(text)
    assert report["warnings"] == []
    assert report["errors"] == [] or report["errors"][0].startswith(
        f"dicom.fields[0]: unresolvable field name '{name}': "), (text, report)
