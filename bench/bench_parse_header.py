"""Time kiv_file_rs.dcm.parse_header against pydicom on an in-memory CT/MR corpus,
and against GDCM on enhanced multi-frame headers of about 2 MB.

    PYTHONPATH=build/dev python bench/bench_parse_header.py [--files 2000] [--repeat 5]
        [--enhanced 3] [--frames 1600]

Both sides produce the same flat header: the 26 default attributes as plain Python
values. pydicom reads with stop_before_pixels=True, its fastest header path. The
corpus is also read from disk, parse_header(read_until_pixels(path)), next to what
any reader of a file pays at least: opening it, reading 4 KiB and closing it.

An enhanced multi-frame image carries a functional group per frame: with 1600
frames its header holds about 50 000 elements in 2 MB, all after the 26
attributes. GDCM (python-gdcm) reads those files from disk with
Reader.ReadSelectedTags, which stops after the last tag asked for; it has no
reader of bytes in memory. parse_header is timed on the bytes in memory, and
from disk with the read of the file included: by Python's read_bytes, by
read_until_pixels, and by read_until_pixels told to stop at the functional
groups (a caller's choice, which drops whatever follows them). Reading 2 MB
into a bytes object alone costs about what GDCM's whole read does.
"""

from __future__ import annotations

import argparse
import io
import tempfile
import time
from collections import Counter
from pathlib import Path

import pydicom
from pydicom.datadict import tag_for_keyword
from pydicom.dataset import Dataset
from pydicom.multival import MultiValue
from pydicom.sequence import Sequence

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


def best_times(contenders: dict, repeat: int) -> dict[str, float]:
    """Best time of each contender's pass over its items. The passes take turns,
    so that a change in the machine's load falls on every side alike."""
    best = dict.fromkeys(contenders, float("inf"))
    for _ in range(repeat):
        for name, (parse, items) in contenders.items():
            start = time.perf_counter()
            for item in items:
                parse(item)
            best[name] = min(best[name], time.perf_counter() - start)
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


def _item(**elements) -> Dataset:
    ds = Dataset()
    for keyword, value in elements.items():
        setattr(ds, keyword, value)
    return ds


def make_enhanced(index: int, frames: int) -> bytes:
    """An enhanced MR image of `frames` frames, without pixel data: the MR slice of
    the corpus with a shared and a per-frame functional group of 31 elements each."""
    ds = corpus.mr_dataset(index, seed=index, series=index)
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.4.1"
    ds.NumberOfFrames = str(frames)
    ds.SharedFunctionalGroupsSequence = Sequence([_item(
        PlaneOrientationSequence=Sequence([_item(ImageOrientationPatient=["0", "1", "0", "0", "0", "-1"])]),
        PixelMeasuresSequence=Sequence([_item(PixelSpacing=["0.9", "0.9"], SliceThickness="1")]))])
    comment = "motion correction applied, " * 20
    groups = []
    for f in range(frames):
        groups.append(_item(
            FrameContentSequence=Sequence([_item(
                FrameAcquisitionNumber=f, StackID="1", InStackPositionNumber=f + 1,
                DimensionIndexValues=[1, f + 1], FrameAcquisitionDateTime="20240101120000.000000",
                FrameReferenceDateTime="20240101120000.000000", FrameAcquisitionDuration=1234.5,
                FrameComments=f"frame {f}, reconstructed with the default kernel; {comment}")]),
            PlanePositionSequence=Sequence([_item(
                ImagePositionPatient=[corpus._ds(f * 1.1), "-112.7", "115.9"])]),
            FrameVOILUTSequence=Sequence([_item(WindowCenter="620", WindowWidth="1280")]),
            PixelValueTransformationSequence=Sequence([_item(
                RescaleIntercept="0", RescaleSlope="1", RescaleType="US")]),
            MREchoSequence=Sequence([_item(EffectiveEchoTime=2.98)]),
            MRImageFrameTypeSequence=Sequence([_item(
                FrameType=["ORIGINAL", "PRIMARY", "M", "NONE"], PixelPresentation="MONOCHROME",
                VolumetricProperties="VOLUME", VolumeBasedCalculationTechnique="NONE",
                ComplexImageComponent="MAGNITUDE", AcquisitionContrast="T1")]),
            DerivationImageSequence=Sequence([_item(SourceImageSequence=Sequence([_item(
                ReferencedSOPClassUID="1.2.840.10008.5.1.4.1.1.4",
                ReferencedSOPInstanceUID=corpus._uid(index, "source", f))]))])))
    ds.PerFrameFunctionalGroupsSequence = Sequence(groups)
    return corpus.to_bytes(ds, implicit=False)


# A caller who knows that nothing it wants follows the functional groups can
# stop the header read there, as ReadSelectedTags stops after its last tag.
PER_FRAME = [(0x5200, 0x9229), (0x5200, 0x9230)]


def write_files(folder: str, files: list[bytes], stem: str) -> list[str]:
    """The files written into `folder` as stem0.dcm, stem1.dcm, ...; their paths."""
    paths = []
    for i, data in enumerate(files):
        path = Path(folder) / f"{stem}{i}.dcm"
        path.write_bytes(data)
        paths.append(str(path))
    return paths


def gdcm_reader(tags):
    """ReadSelectedTags of the 26 default attributes, or None without python-gdcm."""
    try:
        import gdcm
    except ImportError:
        return None
    selected = gdcm.TagSetType()
    for _, tag in tags:
        selected.insert(gdcm.Tag(tag >> 16, tag & 0xFFFF))

    def read(path: str):
        reader = gdcm.Reader()
        reader.SetFileName(path)
        if not reader.ReadSelectedTags(selected):
            raise RuntimeError(f"GDCM cannot read {path}")
        return reader

    def present(path: str) -> set[str]:
        reader = read(path)  # owns the data set
        ds = reader.GetFile().GetDataSet()
        return {kw for kw, tag in tags if ds.FindDataElement(gdcm.Tag(tag >> 16, tag & 0xFFFF))}

    return read, present


def bench_enhanced(count: int, frames: int, repeat: int) -> None:
    peer = gdcm_reader(TAGS)
    start = time.perf_counter()
    files = [make_enhanced(i, frames) for i in range(count)]
    print(f"\nenhanced MR headers: {count} files of {frames} frames, "
          f"mean {sum(map(len, files)) / count / 1e6:.2f} MB, built in {time.perf_counter() - start:.1f} s")
    if peer is None:
        print("python-gdcm is not installed: no peer to time")
        return
    read, present = peer
    with tempfile.TemporaryDirectory() as tmp:
        paths = write_files(tmp, files, "enhanced")
        same = all(set(kiv_header(d)) == present(p) for d, p in zip(files, paths))
        print("both read the same attributes of every file" if same
              else "the attributes read differ")
        stopped = all(kiv_header(kiv_file_rs.dcm.read_until_pixels(p, PER_FRAME)) == kiv_header(d)
                      for d, p in zip(files, paths))
        print("stopping at the functional groups reads the same header" if stopped
              else "stopping at the functional groups changes the header")
        rounds = repeat * 20
        results = best_times({
            "gdcm ReadSelectedTags, disk": (read, paths),
            "kiv_file_rs, memory": (kiv_header, files),
            "kiv_file_rs, disk": (lambda p: kiv_header(Path(p).read_bytes()), paths),
            "kiv_file_rs, read_until_pixels": (lambda p: kiv_header(kiv_file_rs.dcm.read_until_pixels(p)), paths),
            "kiv_file_rs, stop at groups": (lambda p: kiv_header(kiv_file_rs.dcm.read_until_pixels(p, PER_FRAME)),
                                            paths),
            "python read_bytes alone": (lambda p: Path(p).read_bytes(), paths),
        }, rounds)
        for name, seconds in results.items():
            print(f"{name:32s} {seconds / count * 1e6:9.1f} us/file  (best of {rounds})")
    gdcm_time = results["gdcm ReadSelectedTags, disk"]
    for name in results:
        if name.startswith("kiv_file_rs"):
            print(f"{name} is {gdcm_time / results[name]:.2f}x gdcm ReadSelectedTags")


def bench_disk(files: list[bytes], repeat: int) -> None:
    def open_read_close(path: str) -> None:
        with open(path, "rb") as f:
            f.read(4096)

    def from_disk(path: str) -> dict:
        return kiv_header(kiv_file_rs.dcm.read_until_pixels(path))

    with tempfile.TemporaryDirectory() as tmp:
        paths = write_files(tmp, files, "file")
        same = all(from_disk(p) == kiv_header(d) for p, d in zip(paths, files))
        print("\nfrom disk: " + ("the same headers as from memory" if same else "the headers differ from memory"))
        results = best_times({"open, read 4 KiB, close": (open_read_close, paths),
                              "kiv_file_rs, disk": (from_disk, paths)}, repeat)
    for name, seconds in results.items():
        print(f"{name:24s} {seconds / len(files) * 1e6:8.1f} us/file  (best of {repeat})")
    print(f"parse_header(read_until_pixels(path)) costs "
          f"{results['kiv_file_rs, disk'] / results['open, read 4 KiB, close']:.2f}x opening, reading and closing")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=2000, help="corpus size (default 2000)")
    parser.add_argument("--repeat", type=int, default=5, help="timed runs, best kept (default 5)")
    parser.add_argument("--pixels", type=int, default=64,
                        help="side of the 16-bit image in each file, 0 for none (default 64)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--enhanced", type=int, default=3,
                        help="enhanced multi-frame files timed against GDCM, 0 for none (default 3)")
    parser.add_argument("--frames", type=int, default=1600,
                        help="frames of each enhanced file (default 1600: about 2 MB)")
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

    results = best_times({"kiv_file_rs": (kiv_header, files), "pydicom": (pydicom_header, files)},
                         args.repeat)
    for name, seconds in results.items():
        print(f"{name:12s} {len(files) / seconds:10.0f} files/s {total / seconds / 1e6:8.1f} MB/s "
              f"{seconds / len(files) * 1e6:8.1f} us/file  (best of {args.repeat})")
    print(f"kiv_file_rs is {results['pydicom'] / results['kiv_file_rs']:.1f}x pydicom")
    bench_disk(files, args.repeat)
    if args.enhanced:
        bench_enhanced(args.enhanced, args.frames, args.repeat)


if __name__ == "__main__":
    main()
