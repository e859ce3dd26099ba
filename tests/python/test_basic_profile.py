"""The bundled profile `basic` (python/kiv_file_rs/profiles/basic.yaml), the
standard's basic confidentiality profile: every file of pydicom's corpus that
we read comes out with no value the table forbids, at any depth, and pydicom
and dcmdump both take the result."""

from __future__ import annotations

import io
import re
import subprocess
import warnings
from pathlib import Path

import pydicom
import pytest
import yaml
from pydicom.multival import MultiValue
from pydicom.sequence import Sequence

from conftest import readable_files
from kiv_file_rs.dcm import DeidProfile

PROFILE = Path(__file__).resolve().parents[2] / "python" / "kiv_file_rs" / "profiles" / "basic.yaml"
TEXT = PROFILE.read_text(encoding="utf-8")

# Each entry is preceded by its row of the table: "# (gggg,eeee) Name — CODE".
ROW = re.compile(r"^ *# \(([0-9A-F]{2}(?:[0-9A-F]{2}|xx)),([0-9A-F]{4})\) .* — (\S+)$", re.M)


def table() -> dict[tuple[str, int], str]:
    """(group as written, element) -> action code."""
    rows = ROW.findall(TEXT)
    assert len(rows) == len(yaml.safe_load(TEXT)["dicom"]["fields"])
    return {(g, int(e, 16)): code for g, e, code in rows}


TABLE = table()


def code_for(tag) -> str | None:
    group = f"{tag.group:04X}"
    code = TABLE.get((group, tag.element))
    if code is None and tag.group >> 8 in (0x50, 0x60) and tag.group % 2 == 0:
        code = TABLE.get((group[:2] + "xx", tag.element))
    return code


def shown(value):
    if isinstance(value, (MultiValue, list, tuple)):
        return tuple(str(v) for v in value)
    return value if isinstance(value, bytes) else str(value)


def empty(value) -> bool:
    if value is None or isinstance(value, (int, float)):
        return value is None
    return len(value if isinstance(value, (bytes, MultiValue, list, Sequence)) else str(value)) == 0


def every_element(ds):
    """(top-level tag, element) of the meta group's elements and the data
    set's, at any depth."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for top in list(getattr(ds, "file_meta", pydicom.Dataset())) + list(ds):
            yield top.tag, top
            if top.VR == "SQ":
                for item in top.value:
                    for elem in item.iterall():
                        yield top.tag, elem


@pytest.fixture(scope="module")
def profile():
    return DeidProfile.from_yaml(TEXT)


def test_the_profile_loads_clean_and_covers_every_code(profile):
    assert profile.validate() == {"warnings": [], "errors": []}
    assert DeidProfile.validate_yaml(TEXT) == {"warnings": [], "errors": []}
    settings = yaml.safe_load(TEXT)["dicom"]
    assert settings["remove-private-tags"] and settings["recurse-sequence"]
    assert {"X", "Z", "D", "U"} <= set(TABLE.values())
    # Curve data goes as a whole group, overlays' data and comments too.
    assert ("50xx", 0x3000) in TABLE and ("60xx", 0x3000) in TABLE and ("60xx", 0x4000) in TABLE


def test_a_uid_of_any_length_hashes_to_a_valid_one(profile):
    ds = pydicom.Dataset()
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    for uid in ("1", "1.2", ".".join(map(str, range(1, 25)))):
        ds.SOPInstanceUID = ds.StudyInstanceUID = uid
        buf = io.BytesIO()
        ds.save_as(buf, implicit_vr=True, little_endian=True, enforce_file_format=False)
        out = pydicom.dcmread(io.BytesIO(profile.deid_dcm(buf.getvalue())), force=True)
        assert out.SOPInstanceUID == out.StudyInstanceUID != uid
        assert out.SOPInstanceUID.startswith("2.25.") and out.SOPInstanceUID.is_valid


@pytest.mark.parametrize("data", readable_files())
def test_corpus_files_keep_nothing_the_table_forbids(profile, data, tmp_path):
    out = profile.deid_dcm(data)
    assert profile.deid_dcm_with_report(data)[0] == out  # entries that find nothing are passed over alike
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        before = pydicom.dcmread(io.BytesIO(data), force=True)
        after = pydicom.dcmread(io.BytesIO(out))
    (tmp_path / "out.dcm").write_bytes(out)
    subprocess.run(["dcmdump", "-q", str(tmp_path / "out.dcm")], check=True, capture_output=True)

    originals: dict[int, set] = {}
    uids = set()
    for _, elem in every_element(before):
        code = code_for(elem.tag)
        if code is None or elem.VR == "SQ" or empty(elem.value):
            continue
        originals.setdefault(elem.tag, set()).add(shown(elem.value))
        if "U" in code:
            uids.update(shown(elem.value) if isinstance(elem.value, MultiValue) else [str(elem.value)])

    kept = []
    for top, elem in every_element(after):
        name = f"{elem.tag} {elem.keyword}"
        code = code_for(elem.tag)
        if elem.tag.is_private:
            kept.append(f"{name}: private")
        elif code is None:
            continue
        elif code == "X":
            kept.append(f"{name}: X, still there")
        elif code == "Z":
            if not empty(elem.value):
                kept.append(f"{name}: Z, not empty")
        elif code == "U":
            values = elem.value if isinstance(elem.value, MultiValue) else [elem.value]
            if {str(v) for v in values} & uids:
                kept.append(f"{name}: U, original UID {elem.value}")
            elif not all(pydicom.uid.UID(v).is_valid for v in values if v):
                kept.append(f"{name}: U, invalid UID {elem.value}")
        elif isinstance(elem.value, Sequence):
            # No action writes items: a sequence that stays was emptied.
            if len(elem.value):
                kept.append(f"{name}: {code}, items kept")
        elif not empty(elem.value) and shown(elem.value) in originals.get(elem.tag, ()):
            kept.append(f"{name}: {code}, original value {elem.value!r}")
    assert not kept, "\n".join(kept)

    # The same UID hashes the same in the meta group and in the data set (the
    # meta group's instance UID follows a SOP Instance UID of the data set).
    if before.get("SOPInstanceUID") and before.SOPInstanceUID == before.file_meta.get("MediaStorageSOPInstanceUID"):
        assert after.SOPInstanceUID == after.file_meta.MediaStorageSOPInstanceUID
