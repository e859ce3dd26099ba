"""Time kiv_file_rs.dcm.parse_header against pydicom on an in-memory CT/MR corpus.

    PYTHONPATH=build/dev python bench/bench_parse_header.py [--files 2000] [--repeat 5]

Both sides produce the same flat header: the 26 default attributes as plain Python
values. pydicom reads with stop_before_pixels=True, its fastest header path.
"""

from __future__ import annotations

import argparse
import io
import time
from collections import Counter

import pydicom
from pydicom.datadict import tag_for_keyword
from pydicom.multival import MultiValue

import corpus
import kiv_file_rs.dcm

KEYWORDS = [
    "AcquisitionDate", "AcquisitionDateTime", "AcquisitionTime", "Columns",
    "ImageOrientationPatient", "ImagePositionPatient", "InstanceNumber", "OperatorsName",
    "PatientAge", "PatientBirthDate", "PatientID", "PatientName", "PatientSex",
    "PatientWeight", "ProtocolName", "Rows", "SeriesDate", "SeriesDescription",
    "SeriesInstanceUID", "SeriesNumber", "SeriesTime", "StudyDate", "StudyDescription",
    "StudyInstanceUID", "StudyTime", "TimezoneOffsetFromUTC",
]
TAGS = [(kw, tag_for_keyword(kw)) for kw in KEYWORDS]
INT_VRS = {"IS", "SL", "SS", "UL", "US"}
FLOAT_VRS = {"DS", "FL", "FD"}


def plain(elem):
    """The value parse_header gives for a pydicom element (non-sequence VRs)."""
    value = elem.value
    convert = int if elem.VR in INT_VRS else float if elem.VR in FLOAT_VRS else str
    if isinstance(value, (list, MultiValue)):
        items = [convert(v) for v in value]
        return None if not items else items[0] if len(items) == 1 else items
    if value is None or value == "":
        return None
    return convert(value)


def pydicom_header(data: bytes) -> dict:
    ds = pydicom.dcmread(io.BytesIO(data), stop_before_pixels=True)
    return {kw: plain(ds[tag]) for kw, tag in TAGS if tag in ds}


def kiv_header(data: bytes) -> dict:
    return kiv_file_rs.dcm.parse_header(data)


def best_time(parse, files: list[bytes], repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for data in files:
            parse(data)
        best = min(best, time.perf_counter() - start)
    return best


def first_difference(files: list[bytes]) -> str | None:
    """Check that both sides agree before timing them."""
    for i, data in enumerate(files):
        ours, theirs = kiv_header(data), pydicom_header(data)
        if ours != theirs:
            keys = sorted(set(ours) | set(theirs))
            diff = [k for k in keys if ours.get(k, "<absent>") != theirs.get(k, "<absent>")]
            k = diff[0]
            return (f"file {i}: {len(diff)} keys differ, e.g. {k}: "
                    f"kiv_file_rs {ours.get(k, '<absent>')!r} vs pydicom {theirs.get(k, '<absent>')!r}")
    return None


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=2000, help="corpus size (default 2000)")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs, best kept (default 5)")
    parser.add_argument("--pixels", type=int, default=64,
                        help="side of the 16-bit image in each file, 0 for none (default 64)")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    start = time.perf_counter()
    files = corpus.make_corpus(args.files, seed=args.seed, pixels=args.pixels)
    built = time.perf_counter() - start
    mix = Counter(f"{m} {'implicit' if imp else 'explicit'}"
                  for m, _, _, imp in corpus.corpus_layout(args.files))
    total = sum(map(len, files))
    print(f"corpus: {len(files)} files, {total / 1e6:.1f} MB "
          f"(mean {total / len(files) / 1024:.1f} KiB, {args.pixels}x{args.pixels} pixels), "
          f"built in {built:.1f} s")
    print("  " + ", ".join(f"{k}: {v}" for k, v in sorted(mix.items())))

    difference = first_difference(files)
    print("headers agree on every file" if difference is None else f"headers differ: {difference}")

    results = {}
    for name, parse in [("kiv_file_rs", kiv_header), ("pydicom", pydicom_header)]:
        seconds = best_time(parse, files, args.repeat)
        results[name] = seconds
        print(f"{name:12s} {len(files) / seconds:10.0f} files/s {total / seconds / 1e6:8.1f} MB/s "
              f"{seconds / len(files) * 1e6:8.1f} us/file  (best of {args.repeat})")
    print(f"kiv_file_rs is {results['pydicom'] / results['kiv_file_rs']:.1f}x pydicom")


if __name__ == "__main__":
    main()
