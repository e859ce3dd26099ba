"""Time reading headers of files on disk: kiv_file_rs against pydicom.

    PYTHONPATH=build/dev python bench/bench_read_until_pixels.py [--files 500] [--repeat 3]

The corpus is written to a temporary directory: CT and MR files, explicit and
implicit VR, each with 512 KiB of pixel data (512x512, 16 bits) after the header.
Both sides end with the same flat header of the 26 default attributes:

  kiv_file_rs  read_until_pixels(path) then parse_header(bytes)
  pydicom      dcmread(path, stop_before_pixels=True) then the values as plain Python

The floor of any header reader is measured in the same run: open each file from
Python, read its first 4 KiB, close it. The page cache is warmed by one untimed
pass of each side; the best of the timed runs is kept.
"""

from __future__ import annotations

import argparse
import functools
import os
import tempfile
import time

import pydicom

import corpus
import kiv_file_rs.dcm
from bench_parse_header import TAGS, plain

PIXELS = 512  # 512 x 512 x 2 bytes = 512 KiB


def write_corpus(directory: str, n: int, seed: int) -> list[str]:
    # Pixel values repeat with the instance number; build each image once.
    corpus._pixel_bytes = functools.lru_cache(maxsize=None)(corpus._pixel_bytes)
    paths = []
    for i, (modality, series, instance, implicit) in enumerate(corpus.corpus_layout(n)):
        make = corpus.make_ct if modality == "CT" else corpus.make_mr
        data = make(instance, seed=seed, series=series, implicit=implicit, pixels=PIXELS)
        path = os.path.join(directory, f"{i:05d}.dcm")
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


def kiv_header(path: str) -> dict:
    return kiv_file_rs.dcm.parse_header(kiv_file_rs.dcm.read_until_pixels(path))


def kiv_read_only(path: str) -> bytes:
    return kiv_file_rs.dcm.read_until_pixels(path)


def pydicom_header(path: str) -> dict:
    ds = pydicom.dcmread(path, stop_before_pixels=True)
    return {kw: plain(ds[tag]) for kw, tag in TAGS if tag in ds}


def pydicom_read_only(path: str):
    return pydicom.dcmread(path, stop_before_pixels=True)


def open_read_close(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read(4096)


def best_time(read, paths: list[str], repeat: int) -> float:
    for path in paths:  # warm the page cache and any lazy state
        read(path)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for path in paths:
            read(path)
        best = min(best, time.perf_counter() - start)
    return best


def first_difference(paths: list[str]) -> str | None:
    for path in paths:
        ours, theirs = kiv_header(path), pydicom_header(path)
        if ours != theirs:
            k = next(k for k in sorted(set(ours) | set(theirs)) if ours.get(k) != theirs.get(k))
            return f"{path}: {k}: kiv_file_rs {ours.get(k, '<absent>')!r} vs pydicom {theirs.get(k, '<absent>')!r}"
    return None


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=500, help="corpus size (default 500)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs, best kept (default 3)")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kiv_bench_") as directory:
        start = time.perf_counter()
        paths = write_corpus(directory, args.files, args.seed)
        total = sum(os.path.getsize(p) for p in paths)
        header_total = sum(len(kiv_read_only(p)) for p in paths)
        print(f"corpus: {len(paths)} files on disk, {total / 1e6:.1f} MB (mean {total / len(paths) / 1024:.1f} KiB, "
              f"header {header_total / len(paths) / 1024:.1f} KiB), written in {time.perf_counter() - start:.1f} s")

        difference = first_difference(paths)
        print("headers agree on every file" if difference is None else f"headers differ: {difference}")

        results = {}
        for name, read in [("kiv_file_rs", kiv_header), ("pydicom", pydicom_header),
                           ("  read_until_pixels only", kiv_read_only),
                           ("  dcmread only", pydicom_read_only),
                           ("open, read 4 KiB, close", open_read_close)]:
            seconds = best_time(read, paths, args.repeat)
            results[name] = seconds
            print(f"{name:26s} {len(paths) / seconds:10.0f} files/s {seconds / len(paths) * 1e6:8.1f} us/file "
                  f"(best of {args.repeat})")
        print(f"kiv_file_rs is {results['pydicom'] / results['kiv_file_rs']:.1f}x pydicom "
              f"(read and parse, page cache warm)")
        floor = results["open, read 4 KiB, close"]
        print(f"kiv_file_rs costs {results['kiv_file_rs'] / floor:.2f}x opening, reading 4 KiB and closing each "
              f"file (read_until_pixels alone {results['  read_until_pixels only'] / floor:.2f}x)")


if __name__ == "__main__":
    main()
