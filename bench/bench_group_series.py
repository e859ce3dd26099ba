"""Time kiv_file_rs.dcm.group_series on large synthetic uploads.

    PYTHONPATH=build/dev python bench/bench_group_series.py [--sizes 10000,100000,1000000]

Headers are plain dicts shaped like parse_header output (the 26 default attributes
plus a few requested private/extra keys), already converted, as a caller passes
them. Studies hold 5 series of 200 images; each series starts with 3 scout images
(other orientation, position and matrix), and the upload comes shuffled. Value
objects are shared between headers so that a million of them fit comfortably.

For each size it prints the time per header of:
  full/split     full headers, split_localizer=True   (the usual call)
  full/nosplit   full headers, split_localizer=False  (no localizer scoring)
  min/split      headers holding only the 7 keywords the grouping reads
  python         a plain-Python group-by on (StudyInstanceUID, SeriesInstanceUID),
                 no localizer split: a floor for any Python-side grouping
full - min is what the extra keys of a header cost (checked, never converted);
split - nosplit is the localizer scoring.
"""

from __future__ import annotations

import argparse
import gc
import random
import resource
import time
from collections import defaultdict

import kiv_file_rs.dcm

SERIES_PER_STUDY = 5
IMAGES_PER_SERIES = 200
SCOUTS = 3
READ_KEYS = ("StudyInstanceUID", "SeriesInstanceUID", "InstanceNumber", "ImageOrientationPatient",
             "ImagePositionPatient", "Rows", "Columns")

AXIAL = [1.0, 0.0, 0.0, 0.0, 1.0, 0.0]
SAGITTAL = [0.0, 1.0, 0.0, 0.0, 0.0, -1.0]
# Shared, like the interned values a real parse would not give but that keep the
# generator's memory flat; the conversion still reads every one of them.
POSITIONS = [[-125.0, -130.5, 40.0 + 1.25 * i] for i in range(IMAGES_PER_SERIES)]
SCOUT_POSITION = [0.0, -130.5, 0.0]

COMMON = {
    "AcquisitionDate": "20240131", "AcquisitionDateTime": None, "AcquisitionTime": "101500.123",
    "OperatorsName": "TECH^A", "PatientAge": "045Y", "PatientBirthDate": "19790101",
    "PatientSex": "F", "PatientWeight": 71.5, "ProtocolName": "HEAD ROUTINE",
    "SeriesDate": "20240131", "SeriesTime": "101200", "StudyDate": "20240131",
    "StudyDescription": "CT HEAD", "StudyTime": "100000", "TimezoneOffsetFromUTC": "+0100",
    "ImageType": ["ORIGINAL", "PRIMARY", "AXIAL"], "PixelSpacing": [0.488281, 0.488281],
    "(0019,\"ACME 1.1\",0c)": "42", "SliceThickness": 1.25, "Modality": "CT",
}


def make_pairs(n: int, seed: int = 0, minimal: bool = False) -> list[tuple[str, dict]]:
    rng = random.Random(seed)
    pairs = []
    per_study = SERIES_PER_STUDY * IMAGES_PER_SERIES
    for study in range(0, (n + per_study - 1) // per_study):
        study_uid = f"1.2.826.0.1.3680043.8.498.{1000000 + study}"
        patient = {"PatientID": f"P{study:07d}", "PatientName": f"DOE^{study}"}
        for s in range(SERIES_PER_STUDY):
            series_uid = f"{study_uid}.{s + 1}"
            series = {"SeriesInstanceUID": series_uid, "SeriesNumber": s + 1,
                      "SeriesDescription": f"AX {s + 1}"}
            for i in range(IMAGES_PER_SERIES):
                if len(pairs) == n:
                    break
                scout = i < SCOUTS
                header = {
                    "StudyInstanceUID": study_uid, "SeriesInstanceUID": series_uid,
                    "InstanceNumber": i + 1,
                    "ImageOrientationPatient": SAGITTAL if scout else AXIAL,
                    "ImagePositionPatient": SCOUT_POSITION if scout else POSITIONS[i],
                    "Rows": 256 if scout else 512, "Columns": 256 if scout else 512,
                }
                if not minimal:
                    header.update(COMMON)
                    header.update(patient)
                    header.update(series)
                pairs.append((f"/upload/{study:07d}/{s + 1}/IM{i + 1:05d}.dcm", header))
    rng.shuffle(pairs)
    return pairs


def python_group(pairs):
    series = defaultdict(list)
    for path, header in pairs:
        series[(header.get("StudyInstanceUID", ""), header.get("SeriesInstanceUID", ""))].append(path)
    return [series[k] for k in sorted(series)]


def timed(call, repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        gc.collect()
        start = time.perf_counter()
        result = call()
        best = min(best, time.perf_counter() - start)
        del result
    return best


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help="comma-separated header counts (default 10000,100000,1000000)")
    parser.add_argument("--repeat", type=int, default=0,
                        help="timed runs per case, best kept (default: 5 below 1e6 headers, else 1)")
    args = parser.parse_args()
    sizes = [int(s) for s in args.sizes.split(",") if s]

    print(f"{'headers':>9s} {'full/split':>11s} {'full/nosplit':>13s} {'min/split':>10s} "
          f"{'python':>8s}   (us per header; groups; peak RSS)")
    for n in sizes:
        repeat = args.repeat or (5 if n < 1_000_000 else 1)
        full = make_pairs(n)
        groups = kiv_file_rs.dcm.group_series(full, [], True)
        localizers = sum(g.is_localizer for g in groups)
        assert sum(len(g.paths) for g in groups) == n
        del groups
        t_split = timed(lambda: kiv_file_rs.dcm.group_series(full, [], True), repeat)
        t_nosplit = timed(lambda: kiv_file_rs.dcm.group_series(full, [], False), repeat)
        t_python = timed(lambda: python_group(full), repeat)
        del full
        gc.collect()
        minimal = make_pairs(n, minimal=True)
        t_min = timed(lambda: kiv_file_rs.dcm.group_series(minimal, [], True), repeat)
        del minimal
        gc.collect()
        rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
        us = lambda t: t / n * 1e6  # noqa: E731
        print(f"{n:9d} {us(t_split):11.3f} {us(t_nosplit):13.3f} {us(t_min):10.3f} {us(t_python):8.3f}"
              f"   {localizers} localizer groups; {rss:.0f} MiB")


if __name__ == "__main__":
    main()
