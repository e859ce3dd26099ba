"""Time DeidProfile.deid_dcm against pydicom, GDCM's anonymizer and a plain copy.

    PYTHONPATH=build/dev python bench/bench_deid.py [--files 200] [--repeat 3] [--no-memory]

The corpus is CT slices of about 140 elements (five sequences, among them a
referenced-image sequence of three items; three private blocks) and 512 KiB of
pixel data (512x512, 16 bits), explicit VR little endian. Every peer applies
bench/deid_profile.yaml:

  kiv_file_rs  DeidProfile.deid_dcm(bytes) -> bytes
  pydicom      dcmread from a BytesIO, the same edits in Python, dcmwrite to a BytesIO
  GDCM         gdcm.Reader from a file, gdcm.Anonymizer plus edits of the sequence
               items, gdcm.Writer to a file (its Python API has no memory streams),
               so it is set against kiv_file_rs doing the same file to file; skipped
               with a note when `import gdcm` fails (pip install python-gdcm)
  copy         one allocation and memcpy of each file, the floor for bytes -> bytes

Rows marked "read+write only" time a peer's round trip without edits,
its floor; "no pixel data" times kiv_file_rs on the same files without pixels.
Before timing, every output of kiv_file_rs is read back with pydicom (pixel data
byte-identical, the profile's edits in place) and the three peers' outputs of a
few files are compared element by element. After timing, a fresh interpreter per
peer de-identifies one file of 50 MB of pixel data once and reports its peak RSS
growth against the file size. The best of the timed runs is kept.
"""

from __future__ import annotations

import argparse
import ctypes
import datetime as dt
import functools
import hashlib
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time
from typing import Any, Callable

import pydicom
import yaml
from pydicom.datadict import dictionary_VR, tag_for_keyword
from pydicom.dataset import Dataset
from pydicom.valuerep import format_number_as_ds

import corpus
import kiv_file_rs.dcm

try:
    import gdcm
except ImportError:  # python-gdcm has no wheel for this interpreter
    gdcm = None

HERE = os.path.dirname(os.path.abspath(__file__))
PROFILE_PATH = os.path.join(HERE, "deid_profile.yaml")
PIXELS = 512  # 512 x 512 x 2 bytes = 512 KiB
BIG_SIDE = 5120  # 5120 x 5120 x 2 bytes = 50 MiB, for the memory figure
PRIVATE_RE = re.compile(r'\(([0-9A-Fa-f]{4}),"([^"]*)",([0-9A-Fa-f]{2})\)')
PIXEL_DATA = 0x7FE00010
BIRTH, STUDY_DATE, SERIES_DATE = 0x00100030, 0x00080020, 0x00080021


# ---- corpus --------------------------------------------------------------------

def ct_slice(index: int, *, seed: int, series: int, pixels: int = PIXELS) -> Dataset:
    """A corpus CT slice with a third private block, where GE keeps identifying text."""
    ds = corpus.ct_dataset(index, seed=seed, series=series, pixels=pixels)
    iden = ds.private_block(0x0009, "GEMS_IDEN_01", create=True)
    iden.add_new(0x01, "LO", "CT_LIGHTSPEED")
    iden.add_new(0x02, "SH", ds.StationName)
    iden.add_new(0x04, "SH", "RVCT")
    iden.add_new(0x27, "SL", 1_700_000_000 + index)
    return ds


def make_files(n: int, seed: int) -> tuple[list[bytes], list[bytes]]:
    """The files, and the same files without their pixel data."""
    # Pixel values repeat with the instance number; build each image once.
    corpus._pixel_bytes = functools.lru_cache(maxsize=None)(corpus._pixel_bytes)
    files, headers = [], []
    for series, instance in (divmod(i, 20) for i in range(n)):
        ds = ct_slice(instance, seed=seed, series=series)
        files.append(corpus.to_bytes(ds))
        headers.append(corpus.to_bytes(ds, header_only=True))
    return files, headers


def make_big_file(path: str) -> int:
    ds = ct_slice(0, seed=0, series=0, pixels=0)
    ds.Rows = ds.Columns = BIG_SIDE
    ds.PixelData = bytes(range(256)) * (BIG_SIDE * BIG_SIDE * 2 // 256)
    ds["PixelData"].VR = "OW"
    data = corpus.to_bytes(ds)
    with open(path, "wb") as f:
        f.write(data)
    return len(data)


# ---- the profile, read once for the Python peers ---------------------------------

class Plan:
    """The profile's entries as (tag, action, argument), plus its settings."""

    def __init__(self, text: str) -> None:
        section = yaml.safe_load(text)["dicom"]
        self.salt = section.get("salt", "")
        self.days = float(section.get("date-increment", 0))
        self.age = section.get("patient-age-from-birthdate", False)
        self.strip_private = section.get("remove-private-tags", False)
        self.kept: list[tuple[int, str, int]] = []
        self.actions: list[tuple[int, str, str | None]] = []
        for entry in section["fields"]:
            name = entry["name"]
            if m := PRIVATE_RE.fullmatch(name):
                self.kept.append((int(m[1], 16), m[2], int(m[3], 16)))
                continue
            tag = tag_for_keyword(name)
            if tag is None:
                raise ValueError(f"{PROFILE_PATH}: unknown keyword {name}")
            action = next(k for k in entry if k != "name")
            if action == "keep":
                continue
            self.actions.append((tag, action, entry[action] if action == "replace-with" else None))

    def hash(self, value: str) -> str:
        return hashlib.sha256((self.salt + value).encode()).hexdigest()[:16]

    def hash_uid(self, uid: str) -> str:
        # Four leading fields kept, six of the salted digest in decimal, the last field kept.
        fields = uid.split(".")
        digest = "".join(str(b) for b in hashlib.sha256((self.salt + uid).encode()).digest())
        out = fields[:4]
        for i in range(6):
            part = digest[i * 6:i * 6 + 6]
            out.append("1" + part[1:] if part[0] == "0" else part)
        last = fields[-1]
        out.append(last[-6:].lstrip("0") or "0" if len(last) > 6 else last)
        joined = ".".join(out)
        while len(joined) > 64 and len(out) > 1:  # never met by the corpus's UIDs
            out[-2] = out[-2][:-1]
            out = [f for f in out if f]
            joined = ".".join(out)
        return joined

    def shift_date(self, value: str) -> str:
        day = dt.date(int(value[:4]), int(value[4:6]), int(value[6:8]))
        return (day + dt.timedelta(days=self.days)).strftime("%Y%m%d")

    def shift_datetime(self, value: str) -> str:
        moment = dt.datetime.strptime(value, "%Y%m%d%H%M%S.%f")
        return (moment + dt.timedelta(days=self.days)).strftime("%Y%m%d%H%M%S.%f")

    @staticmethod
    def age_text(birth: str, reference: str) -> str:
        b = dt.date(int(birth[:4]), int(birth[4:6]), int(birth[6:8]))
        r = dt.date(int(reference[:4]), int(reference[4:6]), int(reference[6:8]))
        days = (r - b).days
        months = (r.year - b.year) * 12 + r.month - b.month
        years = r.year - b.year - ((r.month, r.day) < (b.month, b.day))
        return f"{days:03d}D" if days <= 999 else f"{months:03d}M" if months <= 999 else f"{years:03d}Y"

    def new_value(self, action: str, value: str) -> str:
        if action == "hash":
            return self.hash(value)
        if action == "hashuid":
            return self.hash_uid(value)
        if action == "increment-date":
            return self.shift_date(value)
        if action == "increment-datetime":
            return self.shift_datetime(value)
        if action == "jitter":
            return format_number_as_ds(float(value) + random.uniform(-2.0, 2.0))
        raise ValueError(action)


# ---- peers ---------------------------------------------------------------------

def pydicom_deid(plan: Plan, data: bytes) -> bytes:
    ds = pydicom.dcmread(io.BytesIO(data))
    if plan.age and BIRTH in ds and (STUDY_DATE in ds or SERIES_DATE in ds):
        reference = ds[STUDY_DATE if STUDY_DATE in ds else SERIES_DATE].value
        ds.PatientAge = plan.age_text(ds[BIRTH].value, reference)
    if plan.strip_private:
        pydicom_strip_private(plan, ds)
    pydicom_apply(plan, ds, top=True)
    ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
    out = io.BytesIO()
    pydicom.dcmwrite(out, ds)
    return out.getvalue()


def pydicom_strip_private(plan: Plan, ds: Dataset) -> None:
    keep: set[int] = set()
    for group, creator, element in plan.kept:
        try:
            block = ds.private_block(group, creator)
        except KeyError:
            continue
        keep.update((group << 16 | block.block_start >> 8, block.get_tag(element)))
    for tag in [t for t in ds.keys() if t.is_private and t not in keep]:
        del ds[tag]
    for elem in ds:
        if elem.VR == "SQ":
            for item in elem.value:
                pydicom_strip_private(plan, item)


def pydicom_apply(plan: Plan, ds: Dataset, top: bool) -> None:
    for tag, action, argument in plan.actions:
        if tag not in ds:
            if top and action == "replace-with":
                ds.add_new(tag, dictionary_VR(tag), argument)
            continue
        if action == "remove":
            del ds[tag]
        elif action == "replace-with":
            ds[tag].value = argument
        else:
            elem = ds[tag]
            elem.value = plan.new_value(action, str(elem.value))
    for elem in ds:
        if elem.VR == "SQ":
            for item in elem.value:
                pydicom_apply(plan, item, top=False)


class GdcmPeer:
    """The same edits with GDCM: Anonymizer on the top level, DataElement edits in items."""

    def __init__(self, plan: Plan) -> None:
        self.plan = plan
        self.actions = [(gdcm.Tag(t >> 16, t & 0xFFFF), a, v) for t, a, v in plan.actions]
        self.kept = [gdcm.PrivateTag(g, e, c) for g, c, e in plan.kept]
        self.age, self.birth = gdcm.Tag(0x0010, 0x1010), gdcm.Tag(0x0010, 0x0030)
        self.study_date, self.series_date = gdcm.Tag(0x0008, 0x0020), gdcm.Tag(0x0008, 0x0021)

    @staticmethod
    def text(ds, tag) -> str | None:
        if not ds.FindDataElement(tag):
            return None
        value = ds.GetDataElement(tag).GetByteValue()
        return None if value is None else value.GetBuffer().rstrip(" \0")

    def deid(self, source: str, target: str) -> None:
        reader = gdcm.Reader()
        reader.SetFileName(source)
        if not reader.Read():
            raise RuntimeError(f"gdcm cannot read {source}")
        file = reader.GetFile()
        ds = file.GetDataSet()
        anon = gdcm.Anonymizer()
        anon.SetFile(file)
        plan = self.plan
        if plan.age:
            birth = self.text(ds, self.birth)
            reference = self.text(ds, self.study_date) or self.text(ds, self.series_date)
            if birth and reference:
                anon.Replace(self.age, plan.age_text(birth, reference))
        if plan.strip_private:
            kept = []
            for tag in self.kept:
                if ds.FindDataElement(tag):
                    element = gdcm.DataElement(ds.GetDataElement(tag))
                    t = element.GetTag()
                    creator = gdcm.Tag(t.GetGroup(), t.GetElement() >> 8)
                    kept += [gdcm.DataElement(ds.GetDataElement(creator)), element]
            anon.RemovePrivateTags()
            for element in kept:
                ds.Insert(element)
        for tag, action, argument in self.actions:
            if action == "remove":
                anon.Remove(tag)
            elif action == "replace-with":
                anon.Replace(tag, argument)
            else:
                value = self.text(ds, tag)
                if value is not None:
                    anon.Replace(tag, plan.new_value(action, value))
        # The anonymizer sees the top level only: sequence items are edited in place.
        for element in ds.GetDES():
            if element.GetByteValue() is None and not element.IsEmpty():
                sq = element.GetValueAsSQ()
                if sq.GetPointer() is not None:
                    for i in range(1, sq.GetNumberOfItems() + 1):
                        self.edit_item(sq.GetItem(i).GetNestedDataSet())
        writer = gdcm.Writer()
        writer.SetFile(file)
        writer.SetFileName(target)
        if not writer.Write():
            raise RuntimeError(f"gdcm cannot write {target}")

    def edit_item(self, ds) -> None:
        for tag, action, argument in self.actions:
            if not ds.FindDataElement(tag):
                continue
            if action == "remove":
                ds.Remove(tag)
                continue
            value = (argument or "") if action == "replace-with" else self.plan.new_value(action, self.text(ds, tag) or "")
            element = gdcm.DataElement(ds.GetDataElement(tag))
            padded = value + ("\0" if element.GetVR() == gdcm.VR.UI else " ") * (len(value) % 2)
            element.SetByteValue(padded, gdcm.VL(len(padded)))
            ds.Replace(element)


def pydicom_read_write(data: bytes) -> bytes:
    out = io.BytesIO()
    pydicom.dcmwrite(out, pydicom.dcmread(io.BytesIO(data)))
    return out.getvalue()


def gdcm_read_write(source: str, target: str) -> None:
    reader = gdcm.Reader()
    reader.SetFileName(source)
    reader.Read()
    writer = gdcm.Writer()
    writer.SetFile(reader.GetFile())
    writer.SetFileName(target)
    writer.Write()


def kiv_file_to_file(profile, source: str, target: str) -> None:
    with open(source, "rb") as f:
        data = f.read()
    out = profile.deid_dcm(data)
    with open(target, "wb") as f:
        f.write(out)


# ---- checks --------------------------------------------------------------------

def flat(ds: Dataset, prefix: str = "") -> dict[str, str]:
    """Every element but the pixel data as path -> value text, items included."""
    out = {}
    for elem in ds:
        if elem.tag == PIXEL_DATA:
            continue
        path = f"{prefix}{elem.tag}"
        if elem.VR == "SQ":
            for i, item in enumerate(elem.value):
                out.update(flat(item, f"{path}.{i}."))
        else:
            out[path] = str(elem.value)
    return out


def check_kiv(plan: Plan, files: list[bytes], outputs: list[bytes]) -> list[str]:
    problems = []
    removed = [t for t, a, _ in plan.actions if a == "remove"]
    for i, (data, out) in enumerate(zip(files, outputs)):
        before, after = pydicom.dcmread(io.BytesIO(data)), pydicom.dcmread(io.BytesIO(out))
        if after.PixelData != before.PixelData:
            problems.append(f"file {i}: pixel data differs")
        if after.PatientName != "ANON" or any(t in after for t in removed):
            problems.append(f"file {i}: a replaced or removed element is left")
        private = [e.tag for e in after if e.tag.is_private]
        if len(private) != 2 * len(plan.kept):
            problems.append(f"file {i}: private elements left: {private}")
        refs = [item.ReferencedSOPInstanceUID for item in after.ReferencedImageSequence]
        if set(refs) & {item.ReferencedSOPInstanceUID for item in before.ReferencedImageSequence}:
            problems.append(f"file {i}: a ReferencedSOPInstanceUID inside a sequence is unchanged")
        if after.file_meta.MediaStorageSOPInstanceUID != after.SOPInstanceUID:
            problems.append(f"file {i}: the meta group keeps the old SOPInstanceUID")
    return problems


def compare(name: str, ours: bytes, theirs: bytes, skip: set[str]) -> list[str]:
    a, b = flat(pydicom.dcmread(io.BytesIO(ours))), flat(pydicom.dcmread(io.BytesIO(theirs)))
    return [f"{k}: kiv_file_rs {a.get(k, '<absent>')!r}, {name} {b.get(k, '<absent>')!r}"
            for k in sorted(set(a) | set(b)) if k not in skip and a.get(k) != b.get(k)]


# ---- timing --------------------------------------------------------------------

def best_time(fn, items: list, repeat: int) -> float:
    for item in items[:5]:  # lazy state, caches
        fn(item)
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        for item in items:
            fn(item)
        best = min(best, time.perf_counter() - start)
    return best


def rss_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def peak_child(peer: str, path: str) -> None:
    """Run in a fresh interpreter: the peak RSS growth of one de-identification."""
    import resource
    profile_text = open(PROFILE_PATH).read()
    profile = kiv_file_rs.dcm.DeidProfile.from_yaml(profile_text)
    plan = Plan(profile_text)
    small = corpus.make_ct(0, pixels=16)
    target = path + f".{peer}.out"
    data = small
    with open(target + ".small", "wb") as f:
        f.write(small)
    call = {
        "kiv_file_rs": lambda: profile.deid_dcm(data),
        "pydicom": lambda: pydicom_deid(plan, data),
        "gdcm": lambda: GdcmPeer(plan).deid(path, target),
    }[peer]
    # One warm-up call on a small file, so that lazy state is not counted.
    if peer == "gdcm":
        GdcmPeer(plan).deid(target + ".small", target)
    else:
        call()
    with open(path, "rb") as f:
        data = f.read() if peer != "gdcm" else b""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")  # resets the high-water mark to the current RSS
        base, how = rss_kib("VmRSS"), "VmHWM"
    except OSError:
        base, how = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, "ru_maxrss"
    out = call()
    peak = rss_kib("VmHWM") if how == "VmHWM" else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    del out
    print(json.dumps({"growth": (peak - base) * 1024, "how": how}))


def peak_growth(peer: str, path: str) -> dict:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([HERE, os.environ.get("PYTHONPATH", "")]))
    done = subprocess.run([sys.executable, os.path.abspath(__file__), "--peak-child", peer, path],
                          capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


# ---- main ----------------------------------------------------------------------

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=200, help="corpus size (default 200)")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs, best kept (default 3)")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory figures")
    parser.add_argument("--peak-child", nargs=2, metavar=("PEER", "FILE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.peak_child:
        peak_child(*args.peak_child)
        return

    profile_text = open(PROFILE_PATH).read()
    profile = kiv_file_rs.dcm.DeidProfile.from_yaml(profile_text)
    plan = Plan(profile_text)
    start = time.perf_counter()
    files, headers = make_files(args.files, args.seed)
    total = sum(map(len, files))
    n = len(files)
    elements = len(flat(pydicom.dcmread(io.BytesIO(files[0])))) + 1
    print(f"corpus: {n} CT files, {total / 1e6:.1f} MB (mean {total / n / 1024:.1f} KiB, {elements} elements "
          f"with the pixel data), built in {time.perf_counter() - start:.1f} s")
    print(f"profile: {os.path.relpath(PROFILE_PATH)}, {len(plan.actions) + len(plan.kept) + 1} entries")

    # Checks before timing.
    outputs = [profile.deid_dcm(data) for data in files]
    problems = check_kiv(plan, files, outputs)
    print(f"kiv_file_rs output checked with pydicom on {n} files: "
          + ("pixel data identical, edits in place" if not problems else f"{len(problems)} problems, e.g. {problems[0]}"))
    jittered = {str(pydicom.tag.Tag(t)) for t, a, _ in plan.actions if a == "jitter"}
    differences = [d for data, out in zip(files[:5], outputs) for d in compare("pydicom", out, pydicom_deid(plan, data), jittered)]
    print("kiv_file_rs and pydicom agree on every element of 5 files (the jittered one aside)" if not differences
          else f"kiv_file_rs and pydicom differ on {len(differences)} elements of 5 files, e.g.\n    "
          + "\n    ".join(differences[:6]))

    use_shm = os.path.isdir("/dev/shm")
    with tempfile.TemporaryDirectory(prefix="kiv_bench_", dir="/dev/shm" if use_shm else None) as directory:
        sources, targets = [], []
        for i, data in enumerate(files):
            sources.append(os.path.join(directory, f"{i:05d}.dcm"))
            targets.append(os.path.join(directory, f"{i:05d}.out.dcm"))
            with open(sources[-1], "wb") as f:
                f.write(data)
        pairs = list(zip(sources, targets))

        gdcm_peer = None
        if gdcm is None:
            print("GDCM: skipped, `import gdcm` fails (pip install python-gdcm)")
        else:
            gdcm_peer = GdcmPeer(plan)
            gdcm_peer.deid(sources[0], targets[0])
            with open(targets[0], "rb") as f:
                differences = compare("GDCM", outputs[0], f.read(), jittered)
            print(f"GDCM {gdcm.Version.GetVersion()}: " + (
                "agrees with kiv_file_rs on every element of file 0 (the jittered one aside)" if not differences
                else f"differs from kiv_file_rs on {len(differences)} elements of file 0, e.g.\n    "
                + "\n    ".join(differences[:6])))

        copy_buffer = ctypes.create_string_buffer(max(map(len, files)))
        rows: list[tuple[str, Callable[[Any], object], list[Any]]] = [
            ("kiv_file_rs deid_dcm", profile.deid_dcm, files),
            ("kiv_file_rs with report", profile.deid_dcm_with_report, files),
            ("  the same, no pixel data", profile.deid_dcm, headers),
            ("pydicom", functools.partial(pydicom_deid, plan), files),
            ("  pydicom read+write only", pydicom_read_write, files),
            ("copy: bytearray(data)", bytearray, files),
            ("copy: memmove, no alloc", lambda d: ctypes.memmove(copy_buffer, d, len(d)), files),
            ("kiv_file_rs file to file", lambda p: kiv_file_to_file(profile, *p), pairs),
        ]
        if gdcm_peer is not None:
            rows += [("GDCM file to file", lambda p: gdcm_peer.deid(*p), pairs),
                     ("  GDCM read+write only", lambda p: gdcm_read_write(*p), pairs)]
        where = "tmpfs" if use_shm else "a temporary directory"
        times = {}
        for name, fn, items in rows:
            seconds = best_time(fn, items, args.repeat)
            times[name] = seconds
            size = sum(map(len, items)) if items is headers else total
            print(f"{name:26s} {n / seconds:9.0f} files/s {size / seconds / 1e6:8.0f} MB/s "
                  f"{seconds / n * 1e6:9.1f} us/file  (best of {args.repeat})")

    kiv, kiv_files = times["kiv_file_rs deid_dcm"], times["kiv_file_rs file to file"]
    print(f"kiv_file_rs is {times['pydicom'] / kiv:.1f}x pydicom (target: at least 50x); "
          f"{times['  pydicom read+write only'] / kiv:.1f}x pydicom only reading and writing")
    if gdcm_peer is not None:
        print(f"kiv_file_rs is {times['GDCM file to file'] / kiv_files:.1f}x GDCM, both file to file on {where} "
              f"(target: at least 5x); {times['  GDCM read+write only'] / kiv_files:.1f}x GDCM only reading and "
              f"writing; {times['GDCM file to file'] / kiv:.1f}x GDCM with kiv_file_rs in memory")
    print(f"kiv_file_rs takes {kiv / times['copy: bytearray(data)']:.1f}x the time of one copy of the file "
          f"({kiv / times['copy: memmove, no alloc']:.1f}x a memmove into a ready buffer; target: at most 3x); "
          f"the header alone takes {times['  the same, no pixel data'] / kiv:.0%} of a call")

    if args.no_memory:
        return
    with tempfile.TemporaryDirectory(prefix="kiv_bench_") as directory:
        path = os.path.join(directory, "big.dcm")
        size = make_big_file(path)
        peers = ["kiv_file_rs", "pydicom"] + (["gdcm"] if gdcm is not None else [])
        for peer in peers:
            result = peak_growth(peer, path)
            note = " (target: under 3x)" if peer == "kiv_file_rs" else ""
            source = " (input read from the file inside the call)" if peer == "gdcm" else ""
            print(f"peak RSS growth of one call, {peer}: {result['growth'] / 1e6:.1f} MB = "
                  f"{result['growth'] / size:.2f}x the {size / 1e6:.1f} MB file{note}{source} [{result['how']}]")


if __name__ == "__main__":
    main()
