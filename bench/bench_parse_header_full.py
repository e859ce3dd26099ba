"""Time kiv_file_rs.dcm.parse_header_full against a pydicom walk of every element,
and against DCMTK's dcmdump on large multi-frame headers.

    PYTHONPATH=build/dev python bench/bench_parse_header_full.py [--files 1000] [--repeat 5]
        [--large 8] [--frames 2500]

Both sides produce one row per element, item and nested element (path, keyword,
tag, depth, is_sq, value as text); pydicom reads with stop_before_pixels=False
so that both walk the same elements, pixel data included.

The second part writes `--large` enhanced MR files whose header is about 2 MB:
a per-frame functional groups sequence of `--frames` items, some 50 000
elements in all. kiv_file_rs reads each file and walks it; dcmdump prints each
file in full (every value, nested items included) to /dev/null, all files in
one run so that its start-up is paid once.
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import subprocess
import tempfile
import time

import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

import corpus
from bench_parse_header import best_times
import kiv_file_rs.dcm


def best_time(walk, items: list, repeat: int) -> float:
    """Best time of one pass of `walk` over `items`."""
    return best_times({"walk": (walk, items)}, repeat)["walk"]


def pydicom_rows(data: bytes) -> list[dict]:
    ds = pydicom.dcmread(io.BytesIO(data))
    rows: list[dict] = []

    def walk(level, prefix: str, depth: int) -> None:
        for elem in level:
            tag = f"({elem.tag.group:04X},{elem.tag.element:04X})"
            keyword = elem.keyword or ("PrivateCreator" if elem.tag.is_private_creator
                                       else elem.name if elem.tag.is_private else tag)
            path = prefix + (elem.keyword or tag)
            if elem.VR == "SQ":
                n = len(elem.value)
                rows.append({"path": path, "keyword": keyword, "tag": tag, "depth": depth,
                             "is_sq": True, "value": f"({n} item{'' if n == 1 else 's'})"})
                for i, item in enumerate(elem.value):
                    rows.append({"path": f"{path}.{i}", "keyword": f"Item #{i}", "tag": "",
                                 "depth": depth + 1, "is_sq": True, "value": ""})
                    walk(item, f"{path}.{i}.", depth + 2)
            else:
                value = elem.value
                text = "" if value is None else (
                    "[" + ", ".join(map(str, value)) + "]" if isinstance(value, (list, pydicom.multival.MultiValue))
                    else str(value))
                rows.append({"path": path, "keyword": keyword, "tag": tag, "depth": depth,
                             "is_sq": False, "value": text})

    walk(ds, "", 0)
    return rows


def large_header(index: int, frames: int) -> bytes:
    """An enhanced MR file whose header holds a per-frame functional group per frame."""
    ds = corpus.mr_dataset(index, seed=7)
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4.1"  # Enhanced MR Image Storage
    ds.NumberOfFrames = frames
    shared = Dataset()
    measures = Dataset()
    measures.PixelSpacing = ["0.9375", "0.9375"]
    measures.SliceThickness = "3"
    shared.PixelMeasuresSequence = Sequence([measures])
    ds.SharedFunctionalGroupsSequence = Sequence([shared])
    groups = []
    for f in range(frames):
        item = Dataset()
        content = Dataset()
        content.StackID = "1"
        content.InStackPositionNumber = f % 64 + 1
        content.TemporalPositionIndex = f // 64 + 1
        content.DimensionIndexValues = [1, f % 64 + 1, f // 64 + 1]
        content.FrameAcquisitionDateTime = f"20240101{f // 3600 % 24:02d}{f // 60 % 60:02d}{f % 60:02d}.000000"
        item.FrameContentSequence = Sequence([content])
        position = Dataset()
        position.ImagePositionPatient = [_ds(-120.0), _ds(-110.5), _ds(f * 0.75 - 40)]
        item.PlanePositionSequence = Sequence([position])
        orientation = Dataset()
        orientation.ImageOrientationPatient = ["1", "0", "0", "0", "1", "0"]
        item.PlaneOrientationSequence = Sequence([orientation])
        voi = Dataset()
        voi.WindowCenter = "620"
        voi.WindowWidth = "1280"
        item.FrameVOILUTSequence = Sequence([voi])
        transform = Dataset()
        transform.RescaleIntercept = "0"
        transform.RescaleSlope = _ds(1 + f / 10000)
        transform.RescaleType = "US"
        item.PixelValueTransformationSequence = Sequence([transform])
        # A scanner's own per-frame record, as binary: about half the header.
        block = item.private_block(0x0021, "SIEMENS MR SDI 02", create=True)
        block.add_new(0x01, "OB", bytes((f * 7 + k) % 256 for k in range(420)))
        groups.append(item)
    ds.PerFrameFunctionalGroupsSequence = Sequence(groups)
    return corpus.to_bytes(ds)


def _ds(value: float) -> str:
    return corpus._ds(value)


def dcmdump_seconds(paths: list[str], repeat: int) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run(["dcmdump", "+L", "+M", *paths], stdout=subprocess.DEVNULL, check=True)
        best = min(best, time.perf_counter() - start)
    return best


def kiv_walk_file(path: str) -> list[dict]:
    with open(path, "rb") as f:
        return kiv_file_rs.dcm.parse_header_full(f.read())


def large_headers(count: int, frames: int, repeat: int) -> None:
    with tempfile.TemporaryDirectory(prefix="kiv_bench_") as directory:
        paths = []
        for i in range(count):
            path = os.path.join(directory, f"{i:03d}.dcm")
            with open(path, "wb") as f:
                f.write(large_header(i, frames))
            paths.append(path)
        size = sum(map(os.path.getsize, paths))
        rows = sum(len(kiv_walk_file(p)) for p in paths)
        print(f"large headers: {count} files of {size / count / 1e6:.2f} MB, {rows // count} rows each")
        ours = best_time(kiv_walk_file, paths, repeat)
        print(f"{'kiv_file_rs':12s} {count / ours:10.1f} files/s {size / ours / 1e6:10.1f} MB/s "
              f"{ours / count * 1e3:8.2f} ms/file  (read the file and walk it)")
        if shutil.which("dcmdump") is None:
            print("dcmdump: not found (Debian package dcmtk)")
            return
        theirs = dcmdump_seconds(paths, repeat)
        print(f"{'dcmdump':12s} {count / theirs:10.1f} files/s {size / theirs / 1e6:10.1f} MB/s "
              f"{theirs / count * 1e3:8.2f} ms/file  (every value printed, one run for all files)")
        print(f"kiv_file_rs is {theirs / ours:.1f}x dcmdump on large headers")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pixels", type=int, default=64)
    parser.add_argument("--large", type=int, default=8, help="large-header files (0: skip)")
    parser.add_argument("--frames", type=int, default=2500, help="per-frame items of each large header")
    args = parser.parse_args()

    files = corpus.make_corpus(args.files, pixels=args.pixels)
    total = sum(map(len, files))
    ours = sum(len(kiv_file_rs.dcm.parse_header_full(f)) for f in files)
    theirs = sum(len(pydicom_rows(f)) for f in files)
    print(f"corpus: {len(files)} files, {total / 1e6:.1f} MB; rows: kiv_file_rs {ours}, pydicom {theirs}"
          + ("" if ours == theirs else "  (row counts differ)"))
    results = {}
    for name, walk in [("kiv_file_rs", kiv_file_rs.dcm.parse_header_full), ("pydicom", pydicom_rows)]:
        seconds = best_time(walk, files, args.repeat)
        results[name] = seconds
        print(f"{name:12s} {len(files) / seconds:10.0f} files/s {ours / seconds:12.0f} rows/s "
              f"{seconds / len(files) * 1e6:8.1f} us/file  (best of {args.repeat})")
    print(f"kiv_file_rs is {results['pydicom'] / results['kiv_file_rs']:.1f}x pydicom")
    if args.large:
        print()
        large_headers(args.large, args.frames, args.repeat)


if __name__ == "__main__":
    main()
