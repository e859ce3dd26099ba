"""Write the small sample files of samples/ (run from anywhere; output is deterministic).

    python tools/make_samples.py [output_dir]
"""

from __future__ import annotations

import io
import sys
from pathlib import Path

from pydicom import dcmwrite

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "bench"))

import corpus  # noqa: E402

PIXELS = 16  # 16x16 at 16 bits: half a KiB of pixel data keeps each file a few KiB
SEED = 7

README = """\
# Sample files

Small synthetic files (no real patient data), written by `tools/make_samples.py`.

| file | what it is |
|---|---|
| `ct_explicit.dcm` | CT slice, Part 10, explicit VR little endian, two GE-style private blocks |
| `mr_implicit.dcm` | MR slice, Part 10, implicit VR little endian, two Siemens-style private blocks |
| `latin1_names.dcm` | MR slice with Specific Character Set ISO_IR 100 and names such as `Müller^Jörg` |
| `utf8_names.dcm` | CT slice with Specific Character Set ISO_IR 192 (UTF-8) and Greek and Japanese names |
| `truncated.dcm` | the CT slice cut off inside ImagePositionPatient: a damaged Part 10 file |
| `bare_implicit.dcm` | MR slice as a bare implicit VR little endian data set: no preamble, no `DICM`, no meta group |
"""


def _latin1_names() -> bytes:
    ds = corpus.mr_dataset(5, seed=SEED, series=10, pixels=PIXELS)
    ds.SpecificCharacterSet = "ISO_IR 100"
    ds.PatientName = "Müller^Jörg"
    ds.ReferringPhysicianName = "Groß^Renée^^Dr."
    ds.OperatorsName = "Núñez^Inés"
    ds.InstitutionName = "Klinikum Süd"
    ds.PatientSex = "M"
    ds.StudyDescription = "MRT Abdomen (Übersicht)"
    return corpus.to_bytes(ds, implicit=False)


def _utf8_names() -> bytes:
    ds = corpus.ct_dataset(8, seed=SEED, series=13, pixels=PIXELS)
    ds.SpecificCharacterSet = "ISO_IR 192"
    ds.PatientName = "Παπαδόπουλος^Ελένη"
    ds.PatientSex = "F"
    ds.ReferringPhysicianName = "山田^太郎"
    ds.OperatorsName = "Øster^Åse"
    ds.SeriesDescription = "Thorax 1.25 mm – Weichteil"
    return corpus.to_bytes(ds, implicit=False)


def _truncated(ct: bytes) -> bytes:
    # Cut inside the ImagePositionPatient value, as an interrupted upload would.
    marker = ct.index(b"\x20\x00\x32\x00DS")
    return ct[: marker + 8 + 5]


def _bare_implicit() -> bytes:
    ds = corpus.mr_dataset(9, seed=SEED, series=17, pixels=PIXELS)
    buffer = io.BytesIO()
    dcmwrite(buffer, ds, implicit_vr=True, little_endian=True)
    return buffer.getvalue()


def main(argv: list[str]) -> int:
    out = Path(argv[1]) if len(argv) > 1 else ROOT / "samples"
    out.mkdir(parents=True, exist_ok=True)
    ct = corpus.make_ct(3, seed=SEED, series=0, implicit=False, pixels=PIXELS)
    files = {
        "ct_explicit.dcm": ct,
        "mr_implicit.dcm": corpus.make_mr(3, seed=SEED, series=7, implicit=True, pixels=PIXELS),
        "latin1_names.dcm": _latin1_names(),
        "utf8_names.dcm": _utf8_names(),
        "truncated.dcm": _truncated(ct),
        "bare_implicit.dcm": _bare_implicit(),
    }
    for name, data in files.items():
        (out / name).write_bytes(data)
        print(f"{name}: {len(data)} bytes")
    (out / "README.md").write_text(README, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
