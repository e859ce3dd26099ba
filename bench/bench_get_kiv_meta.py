"""Time kiv_file_rs.dcm.get_kiv_meta per header, against a plain Python version.

    PYTHONPATH=build/dev python bench/bench_get_kiv_meta.py [--files 2000] [--repeat 5]

The headers are what parse_header returns for a realistic CT/MR corpus (26 default
attributes each). Besides the full call, it times the same call on a dict holding
only the keywords get_kiv_meta reads and on an empty dict, which shows how much of
the time is converting the dict and crossing into the module. The Python version
covers the paths scanner headers take (fixed-width DICOM dates and times, text
names); both sides are checked to agree on every header before timing.
"""

from __future__ import annotations

import argparse
import re
import time
from datetime import datetime, timedelta, timezone

import corpus
import kiv_file_rs.dcm

READ_KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "OperatorsName", "PatientAge",
    "PatientBirthDate", "PatientID", "PatientName", "PatientSex", "PatientWeight", "ProtocolName",
    "SeriesDate", "SeriesDescription", "SeriesInstanceUID", "SeriesNumber", "SeriesTime",
    "StudyDate", "StudyDescription", "StudyInstanceUID", "StudyTime", "TimezoneOffsetFromUTC",
]

# ---- the plain Python version ------------------------------------------------

AGE_RE = re.compile(r"(?P<value>[0-9]+)(?P<scale>[dwmyDWMY])?")
UID_TIMESTAMP_RE = re.compile(r"\d+(\.\d+)*\.(?P<timestamp>(19|20)\d{12,})(\.\d+)*")
OFFSET_RE = re.compile(r"[+-]\d{4}\Z")
DT_RE = re.compile(r"(\d{4})(\d{2})(\d{2})(?:(\d{2})(?:(\d{2})(?:(\d{2})(?:\.(\d+))?)?)?)?")
AGE_UNITS = {"D": 86400, "W": 604800, "M": 2592000, "Y": 31557600}


def text(header: dict, key: str) -> str | None:
    value = header.get(key)
    if isinstance(value, str):
        return value
    if isinstance(value, list):
        return next((v for v in value if isinstance(v, str)), None)
    return None


def person_name(name: str) -> tuple[str | None, str | None]:
    if "^" in name:
        parts = name.split("^")
        last = parts[0].strip() or None
        first = parts[1].strip() or None if len(parts) > 1 else None
        return first, last
    if " " in name:
        first, last = name.rsplit(" ", 1)
        return first.strip(), last.strip()
    return None, name.strip()


def parse_dicom_datetime(value: str) -> datetime | None:
    offset = 0
    if len(value) > 5 and value[-5] in "+-":
        sign, digits, value = value[-5], value[-4:], value[:-5]
        if digits.isascii() and digits.isdigit():
            offset = (int(digits[:2]) * 3600 + int(digits[2:]) * 60) * (-1 if sign == "-" else 1)
            if abs(offset) >= 86400:
                offset = 0
    m = DT_RE.fullmatch(value)
    if not m:
        return None
    y, mo, d, hh, mm, ss, frac = m.groups()
    try:
        local = datetime(int(y), int(mo), int(d), int(hh or 0), int(mm or 0), int(ss or 0),
                         int((frac or "0")[:6].ljust(6, "0")))
    except ValueError:
        return None
    return local.replace(tzinfo=timezone(timedelta(seconds=offset)))


def timestamp(header: dict, prefix: str) -> datetime | None:
    candidate = (text(header, "AcquisitionDateTime") or "") if prefix == "Acquisition" else ""
    if not candidate:
        date = text(header, f"{prefix}Date")
        if date is not None:
            candidate = date + (text(header, f"{prefix}Time") or "")
        if not candidate and prefix != "Acquisition":
            m = UID_TIMESTAMP_RE.search(text(header, f"{prefix}InstanceUID") or "")
            candidate = m.group("timestamp")[:14] if m else ""
    if not candidate:
        return None
    tz = text(header, "TimezoneOffsetFromUTC")
    if not OFFSET_RE.search(candidate) and tz is not None:
        candidate += tz if tz[:1] in ("+", "-") else "+" + tz
    return parse_dicom_datetime(candidate)


def rfc3339(t: datetime) -> str:
    out = t.strftime("%Y-%m-%dT%H:%M:%S")
    if t.microsecond:
        out += f".{t.microsecond // 1000:03d}" if t.microsecond % 1000 == 0 else f".{t.microsecond:06d}"
    total = int(t.utcoffset().total_seconds())
    return f"{out}{'-' if total < 0 else '+'}{abs(total) // 3600:02d}:{abs(total) // 60 % 60:02d}"


def float_text(value: float) -> str:
    r = repr(value)
    return r[:-2] if r.endswith(".0") else r


def py_get_kiv_meta(header: dict) -> dict:
    out = {}
    ts = {p: timestamp(header, p) for p in ("Study", "Series", "Acquisition")}
    session = ts["Study"] or ts["Series"] or ts["Acquisition"]
    acquisition = ts["Acquisition"] or ts["Series"] or ts["Study"]
    name = text(header, "PatientName")
    first, last = person_name(name) if name is not None else (None, None)
    for key, value in (("subject.label", text(header, "PatientID")), ("subject.firstname", first),
                       ("subject.lastname", last), ("subject.sex", text(header, "PatientSex")),
                       ("session.uid", text(header, "StudyInstanceUID"))):
        if value is not None:
            out[key] = value
    description = text(header, "StudyDescription")
    if description is not None and description.strip():
        out["session.label"] = description
    elif session:
        out["session.label"] = session.strftime("%Y-%m-%dT%H-%M-%S")
    elif "session.uid" in out:
        out["session.label"] = out["session.uid"]
    m = AGE_RE.search(text(header, "PatientAge") or "")
    if m:
        out["session.age"] = str(int(int(m.group("value")) * AGE_UNITS[(m.group("scale") or "Y").upper()]))
    else:
        birth = parse_dicom_datetime(text(header, "PatientBirthDate") or "")
        if birth and acquisition and acquisition >= birth:
            out["session.age"] = str(int((acquisition - birth).total_seconds()))
    weight = header.get("PatientWeight")
    if isinstance(weight, (int, float)):
        out["session.weight"] = float_text(float(weight))
    operators = []
    value = header.get("OperatorsName")
    for op in [value] if isinstance(value, str) else value if isinstance(value, list) else []:
        f, l = person_name(op)
        if f is not None or l is not None:
            operators.append(f"{f} {l}" if f is not None and l is not None else f or l)
    if operators:
        out["session.operator"] = ", ".join(operators)
    if session:
        out["session.timestamp"] = rfc3339(session)
    uid = text(header, "SeriesInstanceUID")
    if uid is not None:
        out["acquisition.uid"] = uid
    base = (text(header, "SeriesDescription") or text(header, "ProtocolName")
            or (acquisition.strftime("%Y-%m-%dT%H-%M-%S") if acquisition else None) or uid)
    if base is not None:
        number = header.get("SeriesNumber")
        out["acquisition.label"] = f"{number} - {base}" if type(number) is int else base
    if acquisition:
        out["acquisition.timestamp"] = rfc3339(acquisition)
    return out


# ---- timing ------------------------------------------------------------------

def best_time(fn, headers: list[dict], repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for h in headers:
            fn(h)
        best = min(best, time.perf_counter() - start)
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=2000, help="corpus size (default 2000)")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs, best kept (default 5)")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    files = corpus.make_corpus(args.files, seed=args.seed, pixels=0, header_only=True)
    headers = [kiv_file_rs.dcm.parse_header(f) for f in files]
    print(f"headers: {len(headers)} from parse_header, "
          f"{sum(map(len, headers)) / len(headers):.1f} keys each")

    for i, h in enumerate(headers):
        ours, theirs = kiv_file_rs.dcm.get_kiv_meta(h), py_get_kiv_meta(h)
        if ours != theirs:
            diff = sorted(k for k in set(ours) | set(theirs) if ours.get(k) != theirs.get(k))
            print(f"header {i} differs on {diff}: {ours.get(diff[0])!r} vs {theirs.get(diff[0])!r}")
            break
    else:
        print("kiv_file_rs and the Python version agree on every header")

    n = len(headers)
    read_only = [{k: h[k] for k in READ_KEYWORDS if k in h} for h in headers]
    empty = [{} for _ in headers]
    rows = [
        ("get_kiv_meta, full header", kiv_file_rs.dcm.get_kiv_meta, headers),
        ("get_kiv_meta, keys it reads", kiv_file_rs.dcm.get_kiv_meta, read_only),
        ("get_kiv_meta, empty dict", kiv_file_rs.dcm.get_kiv_meta, empty),
        ("Python version, full header", py_get_kiv_meta, headers),
    ]
    times = {}
    for label, fn, data in rows:
        times[label] = best_time(fn, data, args.repeat)
        print(f"{label:30s} {times[label] / n * 1e6:8.2f} us/header  (best of {args.repeat})")
    full, empty_t = times[rows[0][0]], times[rows[2][0]]
    print(f"empty-dict call (binding and a call that finds nothing): {empty_t / full:.0%} of a full call; "
          f"keys it never reads cost {(full - times[rows[1][0]]) / full:.0%}")
    print(f"kiv_file_rs is {times[rows[3][0]] / full:.1f}x the Python version")


if __name__ == "__main__":
    main()
