"""Time kiv_file_rs.dcm.parse_header_full against a pydicom walk of every element.

    PYTHONPATH=build/dev python bench/bench_parse_header_full.py [--files 1000] [--repeat 5]

Both sides produce one row per element, item and nested element (path, keyword,
tag, depth, is_sq, value as text); pydicom reads with stop_before_pixels=False
so that both walk the same elements, pixel data included.
"""

from __future__ import annotations

import argparse
import io
import time

import pydicom

import corpus
from bench_parse_header import best_time
import kiv_file_rs.dcm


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


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--pixels", type=int, default=64)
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


if __name__ == "__main__":
    main()
