"""Time `kiv-file deid --profile basic IN OUT` on a folder tree, end to end, against peers.

    PYTHONPATH=build/dev python bench/bench_deid_tree.py [--files 400] [--repeat 3]
        [--skip-peers] [--deid-files 50] [--memory-files 100,400,1600] [--no-memory] [--dir DIR]

The tree: --files CT slices of 512 KiB of pixel data each (bench/corpus.py,
512x512, 16 bits, explicit VR little endian), four series in two study folders,
written once into a temporary folder on disk (not on tmpfs: the system's
temporary folder unless it is tmpfs, else build/; --dir chooses) and read by
every contender. Each contender is one command, run as a subprocess and timed
by the wall clock from its start to its exit, writing into a new output folder
each run; outside the timing, the previous run's outputs are removed and the
disk is synced and left to finish before each run. The runs go round the
contenders --repeat times; the best run counts, the median is
shown beside it. Each contender also runs on a tree of one file, its fixed cost
(start-up, imports), and the files/s past that is shown too. The CPU time
(user + system, of all the command's processes) is shown as well: other work on
the machine skews it less than the wall clock. The peak RSS is that of the
command's largest process, from GNU time (/usr/bin/time) when it is there.

  cp -r             cp -r IN OUT: reading and writing the tree, the floor
  kiv-file          python -m kiv_file_rs deid --profile basic --workers 1 (and 2) IN OUT
  dicognito         python -m dicognito --quiet --seed 0 -o OUT IN: its own default
                    edits (fake names and IDs, remapped UIDs, shifted dates); it
                    names each output by its SOPInstanceUID, in one folder
  deid              pydicom's deid: replace_identifiers(save=True, output_folder=...)
                    folder by folder, remove_private=True, with a recipe made from
                    the bundled basic profile (REMOVE, BLANK, REPLACE; hashed UIDs
                    with its pydicom_uuid function). Slow: it runs on the first
                    --deid-files files of the tree, and its rate is scaled from them
  GDCM              python-gdcm in one Python process, file by file: gdcm.Reader,
                    gdcm.Anonymizer RemovePrivateTags and
                    BasicApplicationLevelConfidentialityProfile (it keeps the
                    original values encrypted in the file, so it needs a certificate:
                    a throwaway one made with `openssl req`), gdcm.Writer. Without
                    openssl, the anonymizer's plain edits from the basic profile's
                    top-level entries instead

A peer that is not installed is reported as skipped. Every output folder is
counted, and a few outputs of each de-identifying contender are read back with
pydicom: pixel data as in the input, no original name, ID or SOPInstanceUID.

Memory: kiv-file --workers 1 (one process) on trees of --memory-files files
(hard links to the same files) and on a tree of one file, its baseline: the
growth over the baseline, in file sizes, must not grow with the tree. Then each
process of --workers 2 (one, when the workers are threads), its peak read from
/proc (VmHWM) while it runs.

Goals are reported, met or not; the benchmark exits 0 either way.
"""

from __future__ import annotations

import argparse
import functools
import hashlib
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field
from typing import Callable

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PIXELS = 512  # 512 x 512 x 2 bytes = 512 KiB
SERIES = 4


# ---- the tree ------------------------------------------------------------------

def fs_type(path: str) -> str:
    """The file system type of the mount that holds path."""
    path = os.path.realpath(path)
    best, kind = "", "unknown"
    with open("/proc/mounts") as f:
        for line in f:
            fields = line.split()
            mount = fields[1].replace("\\040", " ")
            if (path == mount or path.startswith(mount.rstrip("/") + "/")) and len(mount) >= len(best):
                best, kind = mount, fields[2]
    return kind


def pick_dir(requested: str | None) -> str:
    if requested:
        return requested
    base = tempfile.gettempdir()
    if fs_type(base) in ("tmpfs", "ramfs"):
        base = os.path.join(ROOT, "build")
        os.makedirs(base, exist_ok=True)
    return base


def tree_layout(n: int):
    """(relative path, series, instance) of each file: SERIES series in two study folders."""
    per_series = -(-n // SERIES)
    for i in range(n):
        series, instance = divmod(i, per_series)
        yield os.path.join(f"study{series // 2}", f"series{series}", f"CT{instance:05d}.dcm"), series, instance


@dataclass
class Tree:
    root: str
    paths: list[str]  # relative
    size: int  # bytes, all files
    names: set[str] = field(default_factory=set)
    ids: set[str] = field(default_factory=set)
    uids: set[str] = field(default_factory=set)
    pixels: set[str] = field(default_factory=set)  # sha1 of each file's pixel data
    private: int = 0  # private elements in a file


def build_tree(root: str, n: int) -> Tree:
    import corpus
    import pydicom
    from pydicom.filebase import DicomBytesIO

    # Pixel values depend on the instance number only: build each image once.
    corpus._pixel_bytes = functools.lru_cache(maxsize=None)(corpus._pixel_bytes)
    tree = Tree(root, [], 0)
    for rel, series, instance in tree_layout(n):
        data = corpus.make_ct(instance, series=series, pixels=PIXELS)
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        tree.paths.append(rel)
        tree.size += len(data)
        ds = pydicom.dcmread(DicomBytesIO(data))
        tree.names.add(str(ds.PatientName))
        tree.ids.add(str(ds.PatientID))
        tree.uids.add(str(ds.SOPInstanceUID))
        tree.pixels.add(hashlib.sha1(ds.PixelData).hexdigest())
        tree.private = sum(1 for e in ds if e.tag.is_private)
    return tree


def link_tree(tree: Tree, root: str, n: int) -> Tree:
    """A tree of n hard links to the files of `tree`, in copies of its folders past its size."""
    paths = []
    for i in range(n):
        copy, index = divmod(i, len(tree.paths))
        rel = tree.paths[index] if n <= len(tree.paths) else os.path.join(f"copy{copy}", tree.paths[index])
        target = os.path.join(root, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        os.link(os.path.join(tree.root, tree.paths[index]), target)
        paths.append(rel)
    per_file = tree.size / len(tree.paths)
    return Tree(root, paths, round(per_file * n), tree.names, tree.ids, tree.uids, tree.pixels, tree.private)


def output_files(root: str) -> list[str]:
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, name) for name in names]
    return sorted(found)


# ---- running a command ---------------------------------------------------------

@dataclass
class Run:
    seconds: float
    code: int
    max_rss_kib: int | None
    output: str
    cpu: float = 0.0  # user + system seconds of the command's processes


def gnu_time() -> str | None:
    """GNU time, which reports the peak RSS of the command it runs, if it is there."""
    path = "/usr/bin/time"
    if not os.access(path, os.X_OK):
        return None
    with tempfile.NamedTemporaryFile("r") as out:
        done = subprocess.run([path, "-f", "%M", "-o", out.name, "true"], capture_output=True)
        return path if done.returncode == 0 and out.read().strip().isdigit() else None


TIME = gnu_time()


def run(cmd: list[str]) -> Run:
    """Wall clock, exit code, peak RSS and CPU time of one run of a command.

    The peak RSS is the largest of the command's processes, from GNU time: the
    rusage that this process would get from wait4 starts from its own peak, which
    a child keeps through exec. Without GNU time it is None.
    """
    with tempfile.TemporaryFile("w+") as out, tempfile.NamedTemporaryFile("r") as rss:
        argv = [TIME, "-f", "%M", "-o", rss.name, "--", *cmd] if TIME else cmd
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        proc.returncode = code = os.waitstatus_to_exitcode(status)
        out.seek(0)
        lines = rss.read().split()
        return Run(seconds, code, int(lines[-1]) if TIME and lines and lines[-1].isdigit() else None, out.read(),
                   usage.ru_utime + usage.ru_stime)


def settle(path: str, limit: float = 5.0) -> None:
    """Write everything out, then wait until the disk that holds path has nothing in flight.

    Deleting a tree on a file system mounted with online discard leaves the
    discards to run after the sync, and the next command to allocate blocks
    pays for them (we saw a second's system time): so the disk is left to finish
    before each run.
    """
    os.sync()
    dev = os.stat(path).st_dev
    inflight = f"/sys/dev/block/{os.major(dev)}:{os.minor(dev)}/inflight"
    deadline, quiet = time.monotonic() + limit, 0
    while quiet < 3 and time.monotonic() < deadline:
        try:
            with open(inflight) as f:
                busy = any(int(x) for x in f.read().split())
        except OSError:
            return
        quiet = 0 if busy else quiet + 1
        time.sleep(0.05)


class Outputs:
    """A new output folder for every run, the previous run's removed first."""

    def __init__(self, work: str) -> None:
        self.root = os.path.join(work, "out")
        self.count = 0

    def next(self) -> str:
        """A folder no run has used, with the disk quiet."""
        self.clear()
        os.makedirs(self.root)
        self.count += 1
        return os.path.join(self.root, str(self.count))

    def clear(self) -> None:
        shutil.rmtree(self.root, ignore_errors=True)
        settle(os.path.dirname(self.root))


# ---- peers run in a child process ------------------------------------------------

def walk_tree(source: str):
    """(input folder, sorted file names) of every folder below source, in sorted order."""
    for folder, dirs, names in os.walk(source):
        dirs.sort()
        files = sorted(n for n in names if os.path.isfile(os.path.join(folder, n)))
        if files:
            yield folder, files


def gdcm_child(source: str, target: str, cert: str, plan_path: str) -> None:
    import gdcm

    mode = "BasicApplicationLevelConfidentialityProfile"
    cms = None
    if cert:
        # The profile looks up each attribute's type in GDCM's own XML resource tables.
        g = gdcm.Global.GetInstance()
        for module in ("gdcm", "_gdcm.gdcmswig"):
            where = getattr(sys.modules.get(module), "__file__", None)
            if where:
                g.Append(os.path.join(os.path.dirname(where), "XML"))
        if not g.LoadResourcesFiles():
            cert = ""
        else:
            factory = gdcm.CryptoFactory.GetFactoryInstance(gdcm.CryptoFactory.DEFAULT)
            cms = factory.CreateCMSProvider() if factory is not None else None
            if cms is None or not cms.ParseCertificateFile(cert):
                cert = ""
    plan = []
    if not cert:
        mode = "plain edits (Remove, Empty, Replace) of the basic profile's top-level entries"
        with open(plan_path) as f:
            plan = [(gdcm.Tag(t >> 16, t & 0xFFFF), action, argument) for t, action, argument in json.load(f)]
    written = failed = 0
    for folder, names in walk_tree(source):
        out_folder = os.path.join(target, os.path.relpath(folder, source))
        os.makedirs(out_folder, exist_ok=True)
        for name in names:
            reader = gdcm.Reader()
            reader.SetFileName(os.path.join(folder, name))
            if not reader.Read():
                failed += 1
                continue
            file = reader.GetFile()
            anon = gdcm.Anonymizer()
            anon.SetFile(file)
            anon.RemovePrivateTags()
            if cms is not None:
                anon.SetCryptographicMessageSyntax(cms)
                if not anon.BasicApplicationLevelConfidentialityProfile(True):
                    failed += 1
                    continue
            else:
                ds = file.GetDataSet()
                for tag, action, argument in plan:
                    if not ds.FindDataElement(tag):
                        continue
                    if action == "remove":
                        anon.Remove(tag)
                    elif action == "hashuid":
                        value = ds.GetDataElement(tag).GetByteValue()
                        uid = "" if value is None else value.GetBuffer().rstrip("\0 ")
                        anon.Replace(tag, "2.25." + str(int(hashlib.sha256(uid.encode()).hexdigest()[:30], 16)))
                    elif argument == "":
                        anon.Empty(tag)
                    else:
                        anon.Replace(tag, argument)
            writer = gdcm.Writer()
            writer.SetFile(file)
            writer.SetFileName(os.path.join(out_folder, name))
            if writer.Write():
                written += 1
            else:
                failed += 1
    print(json.dumps({"written": written, "failed": failed, "mode": mode}))


def deid_child(source: str, target: str, recipe_path: str) -> None:
    from deid.config import DeidRecipe
    from deid.dicom import replace_identifiers
    from deid.logger import bot

    bot.level = 0  # its messages for each file are not what is measured
    recipe = DeidRecipe(recipe_path)
    written = 0
    for folder, names in walk_tree(source):
        out_folder = os.path.join(target, os.path.relpath(folder, source))
        os.makedirs(out_folder, exist_ok=True)
        files = [os.path.join(folder, name) for name in names]
        written += len(replace_identifiers(files, deid=recipe, save=True, output_folder=out_folder,
                                           remove_private=True))
    print(json.dumps({"written": written}))


# ---- the profile, for the peers that take it ------------------------------------

def basic_entries() -> tuple[list[tuple[int, str, str, str | None]], int]:
    """The bundled basic profile's entries as (tag, keyword, action, argument), and the count left out."""
    import yaml
    from pydicom.datadict import keyword_for_tag, tag_for_keyword

    import kiv_file_rs
    profile = os.path.join(os.path.dirname(kiv_file_rs.__file__), "profiles", "basic.yaml")
    entries, unknown = [], 0
    for entry in yaml.safe_load(open(profile))["dicom"]["fields"]:
        name = entry["name"]
        tag = tag_for_keyword(name)
        if tag is None:
            try:
                tag = int(name, 16)
            except ValueError:
                unknown += 1
                continue
        keyword = keyword_for_tag(tag)
        if not keyword or tag >> 16 == 0x0002:
            unknown += 1  # the peers match by keyword, and leave the meta group to their writer
            continue
        action = next(k for k in entry if k != "name")
        entries.append((tag, keyword, action, entry[action] if action == "replace-with" else None))
    return entries, unknown


def deid_recipe(entries) -> str:
    lines = ["FORMAT dicom", "", "%header", ""]
    for _, keyword, action, argument in entries:
        if action == "remove":
            lines.append(f"REMOVE {keyword}")
        elif action == "hashuid":
            lines.append(f"REPLACE {keyword} deid_func:pydicom_uuid")
        elif action == "replace-with":
            lines.append(f"BLANK {keyword}" if argument == "" else f"REPLACE {keyword} {argument}")
    return "\n".join(lines) + "\n"


def make_certificate(directory: str) -> str:
    """A throwaway self-signed certificate for GDCM's profile, or '' without openssl."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return ""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    done = subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                           "-out", cert, "-days", "1", "-subj", "/CN=kiv-bench"],
                          capture_output=True)
    return cert if done.returncode == 0 else ""


def version(package: str) -> str | None:
    from importlib.metadata import PackageNotFoundError, version as dist_version
    try:
        return dist_version(package)
    except PackageNotFoundError:
        return None


def importable(module: str) -> bool:
    return subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode == 0


# ---- checking outputs ------------------------------------------------------------

def check_outputs(tree: Tree, out: str, expected: int, sample: int = 3) -> str:
    import pydicom

    files = output_files(out)
    notes = [f"{len(files)} outputs" + ("" if len(files) == expected else f" (expected {expected})")]
    problems: list[str] = []
    private = set()
    for path in files[:: max(1, len(files) // sample)][:sample]:
        ds = pydicom.dcmread(path)
        if hashlib.sha1(ds.PixelData).hexdigest() not in tree.pixels:
            problems.append("pixel data changed")
        if str(ds.get("PatientName", "")) in tree.names:
            problems.append("PatientName kept")
        if str(ds.get("PatientID", "")) in tree.ids:
            problems.append("PatientID kept")
        if str(ds.get("SOPInstanceUID", "")) in tree.uids:
            problems.append("SOPInstanceUID kept")
        private.add(sum(1 for e in ds if e.tag.is_private))
    if not files:
        return notes[0]
    if problems:
        notes.append("; ".join(sorted(set(problems))))
    else:
        notes.append(f"{min(sample, len(files))} read back: pixel data intact, no original name, ID or SOPInstanceUID")
    notes.append("private elements left: " + "/".join(map(str, sorted(private))) + f" of {tree.private}")
    return ", ".join(notes)


# ---- memory ------------------------------------------------------------------------

def children(pid: int) -> list[int]:
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return found + [g for c in found for g in children(c)]


def hwm_kib(pid: int) -> tuple[str, int, int] | None:
    """The command line, peak RSS (VmHWM, KiB) and threads of a process."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        with open(f"/proc/{pid}/status") as f:
            status = dict(line.split(":", 1) for line in f if ":" in line)
        return cmdline, int(status["VmHWM"].split()[0]), int(status["Threads"])
    except (OSError, KeyError, ValueError):
        return None


def run_sampling(cmd: list[str]) -> tuple[Run, dict[int, tuple[str, int, int]]]:
    """A run, and for each process below it the last VmHWM read and the most threads seen, every 10 ms."""
    peaks: dict[int, tuple[str, int, int]] = {}
    done = threading.Event()
    result: list[Run] = []

    def target() -> None:
        result.append(run(cmd))
        done.set()

    thread = threading.Thread(target=target)
    thread.start()
    while not done.wait(0.01):
        for pid in children(os.getpid()):
            if (seen := hwm_kib(pid)) is not None:
                threads = max(seen[2], peaks[pid][2]) if pid in peaks else seen[2]
                peaks[pid] = (seen[0], seen[1], threads)
    thread.join()
    return result[0], peaks


# ---- main --------------------------------------------------------------------------

@dataclass
class Contender:
    name: str
    command: Callable[[str, str], list[str]]  # (input folder, output folder) -> argv
    tree: Tree
    runs: list[Run] = field(default_factory=list)
    starts: list[Run] = field(default_factory=list)  # runs on a tree of one file
    check: str = ""
    note: str = ""

    @property
    def failed(self) -> bool:
        """A run that exited non-zero: its figures time something else than the work."""
        return any(r.code != 0 for r in self.runs + self.starts)

    @property
    def best(self) -> float:
        return min(r.seconds for r in self.runs)

    @property
    def rate(self) -> float:
        return len(self.tree.paths) / self.best

    @property
    def cpu(self) -> float:
        return min(r.cpu for r in self.runs)

    @property
    def start_up(self) -> float:
        return min(r.seconds for r in self.starts)

    @property
    def steady(self) -> float:
        """Files/s past the fixed cost: the files after the first over the time they add."""
        extra = self.best - self.start_up
        return (len(self.tree.paths) - 1) / extra if extra > 0 else math.nan  # noise: one file took longer


def last_line(text: str) -> str:
    lines = text.strip().splitlines()
    return lines[-1][:200] if lines else ""


def failure(result: Run) -> str:
    """The exit code and the first line that names an error (else the last line) of a failed run."""
    lines = result.output.strip().splitlines()
    named = [line for line in lines if "error" in line.lower()]
    return f"exit {result.code}: " + (named[0] if named else last_line(result.output))[:200]


def time_contenders(contenders: list[Contender], one: dict[str, str], work: str, repeat: int) -> None:
    """Round robin: each run of each contender, on its tree and on a tree of one file."""
    outputs = Outputs(work)
    for r in range(repeat):
        for c in contenders:
            target = outputs.next()
            result = run(c.command(c.tree.root, target))
            c.runs.append(result)
            if r == 0:
                if result.code != 0:
                    c.note = failure(result)
                elif c.name == "GDCM":
                    try:
                        c.note = "mode: " + json.loads(last_line(result.output))["mode"]
                    except (ValueError, KeyError):
                        c.note = last_line(result.output)
                if c.name != "cp -r":
                    c.check = check_outputs(c.tree, target, len(c.tree.paths))
            c.starts.append(run(c.command(one[c.name], outputs.next())))
    outputs.clear()


def report(contenders: list[Contender], repeat: int) -> None:
    print(f"{'contender':22s} {'files':>5s} {'best s':>8s} {'median s':>8s} {'files/s':>8s} {'MB/s':>6s} "
          f"{'CPU s':>7s} {'1 file s':>8s} {'past it':>8s} {'peak RSS':>9s}")
    for c in contenders:
        median = statistics.median(r.seconds for r in c.runs)
        mb = c.tree.size / c.best / 1e6
        peaks = [r.max_rss_kib for r in c.runs if r.max_rss_kib is not None]
        rss = f"{max(peaks) / 1024:7.0f}MB" if peaks else "      n/a"
        print(f"{c.name:22s} {len(c.tree.paths):5d} {c.best:8.3f} {median:8.3f} {c.rate:8.1f} {mb:6.0f} "
              f"{c.cpu:7.3f} {c.start_up:8.3f} {c.steady:8.1f} {rss}" + ("  FAILED" if c.failed else ""))
    print(f"best and median of {repeat} runs, wall clock of the whole command; files/s = files / best;\n"
          "CPU s: the least user + system time of a run, which other work on the machine skews less;\n"
          "1 file s: the same command on a tree of one file (its fixed cost: start-up, imports);\n"
          "past it: files/s of the files after the first; peak RSS: the command's largest process"
          + ("" if TIME else " (n/a: no GNU time at /usr/bin/time)"))
    print()
    for c in contenders:
        if c.check or c.note:
            print(f"{c.name}: " + "; ".join(x for x in (c.note, c.check) if x))


def goals(by_name: dict[str, Contender]) -> None:
    one, two, cp = by_name["kiv-file --workers 1"], by_name["kiv-file --workers 2"], by_name["cp -r"]
    failed = [c.name for c in by_name.values() if c.failed]
    if failed:
        print(f"no goal is judged: {', '.join(failed)} failed (exit code not 0; see above)")
        return

    def verdict(ok: bool) -> str:
        return "met" if ok else "NOT met"

    ratio = one.best / cp.best
    print(f"kiv-file (1 worker) takes {ratio:.1f}x the time of cp -r (goal: at most 2x): {verdict(ratio <= 2)}; "
          f"{one.cpu / cp.cpu:.1f}x its CPU time")
    for name, goal in (("dicognito", 30.0), ("GDCM", 2.5), ("deid", None)):
        if name in by_name:
            ratio = one.rate / by_name[name].rate
            past = one.steady / by_name[name].steady
            goal_text = f" (goal: at least {goal:g}x): {verdict(ratio >= goal)}" if goal else ""
            past_text = "" if math.isnan(past) else f"; {past:.1f}x past the first file"
            print(f"kiv-file (1 worker) is {ratio:.1f}x {name} in files/s{goal_text}{past_text}")
    scaling, past = two.rate / one.rate, two.steady / one.steady
    print(f"kiv-file from 1 to 2 workers: {scaling:.2f}x the files/s (goal: at least 1.7x): {verdict(scaling >= 1.7)}"
          + ("" if math.isnan(past) else f"; {past:.2f}x past the first file"))


def memory(kiv: list[str], tree: Tree, work: str, sizes: list[int]) -> None:
    per_file = tree.size / len(tree.paths)
    how = "GNU time" if TIME else "VmHWM polled every 10 ms"
    print(f"memory of kiv-file deid --workers 1 (one process): peak RSS ({how}) against the file size "
          f"({per_file / 1024:.0f} KiB)")
    baseline = None
    peaks_by_size: dict[int, int] = {}
    outputs = Outputs(work)
    for size in [1] + sizes:
        sub = link_tree(tree, os.path.join(work, f"mem{size}"), size)
        target = outputs.next()
        if TIME:
            result = run(kiv + ["--workers", "1", sub.root, target])
            peak = (result.max_rss_kib or 0) * 1024
        else:
            result, peaks = run_sampling(kiv + ["--workers", "1", sub.root, target])
            peak = max((kib for _, kib, _ in peaks.values()), default=0) * 1024
        shutil.rmtree(sub.root)
        outputs.clear()
        peaks_by_size[size] = peak
        fails = "" if result.code == 0 else f"  ({failure(result)})"
        if baseline is None:
            baseline = peak
            print(f"  tree of {size:5d} file : {peak / 1e6:6.1f} MB, the baseline{fails}")
        else:
            growth = peak - baseline
            print(f"  tree of {size:5d} files: {peak / 1e6:6.1f} MB, {growth / 1e6:+5.1f} MB over the baseline "
                  f"= {growth / per_file:+5.1f} files{fails}")
    if len(sizes) >= 2:
        low, high = min(sizes), max(sizes)
        extra = (peaks_by_size[high] - peaks_by_size[low]) / (high - low)
        print(f"  from {low} to {high} files: {extra:+.0f} bytes per added file, {extra / per_file:.2%} of a file's size")
    result, peaks = run_sampling(kiv + ["--workers", "2", tree.root, outputs.next()])
    outputs.clear()
    print(f"kiv-file deid --workers 2 on {len(tree.paths)} files, each process's peak RSS (VmHWM polled every "
          f"10 ms), over the baseline above:")
    processes = 0
    for pid, (cmdline, kib, threads) in sorted(peaks.items()):
        if TIME and cmdline.startswith(TIME):
            continue
        role = ("worker" if "spawn_main" in cmdline or "forkserver" in cmdline
                else "resource tracker" if "resource_tracker" in cmdline
                else "command" if "kiv_file_rs" in cmdline else None)
        if role == "resource tracker":
            print(f"  {role:16s} {kib * 1024 / 1e6:6.1f} MB")
        elif role:
            processes += 1
            growth = kib * 1024 - (baseline or 0)
            print(f"  {role:16s} {kib * 1024 / 1e6:6.1f} MB, {growth / 1e6:+5.1f} MB = {growth / per_file:+5.1f} files, "
                  f"{threads} threads at most")
    if processes == 1:
        print("  (no worker process: the workers are threads of the command)")
    if result.code != 0:
        print(f"  ({failure(result)})")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=400, help="files in the tree (default 400)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each contender, best kept (default 3)")
    parser.add_argument("--skip-peers", action="store_true", help="time cp -r and kiv-file only")
    parser.add_argument("--deid-files", type=int, default=50,
                        help="files the slow deid package runs on (default 50)")
    parser.add_argument("--memory-files", default="100,400,1600",
                        help="tree sizes of the memory figures, comma separated (default 100,400,1600)")
    parser.add_argument("--no-memory", action="store_true", help="skip the memory figures")
    parser.add_argument("--dir", help="where to write the tree (default: the temporary folder, unless tmpfs)")
    parser.add_argument("--gdcm-child", nargs=4, help=argparse.SUPPRESS)
    parser.add_argument("--deid-child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.gdcm_child:
        gdcm_child(*args.gdcm_child)
        return 0
    if args.deid_child:
        deid_child(*args.deid_child)
        return 0

    sys.path.insert(0, HERE)
    py, this = sys.executable, os.path.abspath(__file__)
    kiv = [py, "-m", "kiv_file_rs", "deid", "--profile", "basic"]
    if not importable("kiv_file_rs"):
        print("kiv_file_rs does not import: run with PYTHONPATH=build/dev (or the module's build folder); nothing timed")
        return 0
    with tempfile.TemporaryDirectory(prefix="kiv_bench_tree_", dir=pick_dir(args.dir)) as work:
        start = time.perf_counter()
        tree = build_tree(os.path.join(work, "in"), args.files)
        n, per_file = len(tree.paths), tree.size / len(tree.paths)
        kind = fs_type(work)
        place = "in memory" if kind in ("tmpfs", "ramfs") else "on disk"
        print(f"tree: {n} CT files in {SERIES} series folders, {tree.size / 1e6:.0f} MB (mean {per_file / 1024:.0f} KiB), "
              f"built in {time.perf_counter() - start:.1f} s")
        cache = "files and outputs in memory" if place == "in memory" else \
            "inputs in the page cache, outputs written through it"
        print(f"  at {work} ({kind}, {place}); {cache}")
        print(f"  {os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} (other work on the machine skews the "
              "figures)")

        contenders = [
            Contender("cp -r", lambda s, t: ["cp", "-r", s, t], tree),
            Contender("kiv-file --workers 1", lambda s, t: kiv + ["--workers", "1", s, t], tree),
            Contender("kiv-file --workers 2", lambda s, t: kiv + ["--workers", "2", s, t], tree),
        ]
        notes: list[str] = []
        if not args.skip_peers:
            entries, left_out = basic_entries()
            if version("dicognito") and importable("dicognito"):
                contenders.append(Contender(
                    "dicognito", lambda s, t: [py, "-m", "dicognito", "--quiet", "--seed", "0", "-o", t, s], tree))
                notes.append(f"dicognito {version('dicognito')}: its default edits")
            else:
                notes.append("dicognito: skipped, not installed (pip install -r bench/requirements.txt)")
            if version("deid") and importable("deid.dicom"):
                recipe = os.path.join(work, "deid.recipe")
                with open(recipe, "w") as f:
                    f.write(deid_recipe(entries))
                subset = link_tree(tree, os.path.join(work, "deid-in"), min(args.deid_files, n))
                contenders.append(Contender(
                    "deid", lambda s, t: [py, this, "--deid-child", s, t, recipe], subset))
                notes.append(f"deid {version('deid')}: a recipe of {len(entries)} rules from the basic profile "
                             f"({left_out} entries without a keyword left out), remove_private=True; "
                             f"on the first {len(subset.paths)} files")
            else:
                notes.append("deid: skipped, not installed (pip install -r bench/requirements.txt)")
            if version("python-gdcm") and importable("gdcm"):
                cert = make_certificate(work)
                plan = os.path.join(work, "gdcm-plan.json")
                with open(plan, "w") as f:
                    json.dump([[t, a, v] for t, _, a, v in entries], f)
                contenders.append(Contender(
                    "GDCM", lambda s, t: [py, this, "--gdcm-child", s, t, cert, plan], tree))
                notes.append(f"GDCM {version('python-gdcm')} (python-gdcm), file by file in one process"
                             + ("" if cert else "; no openssl for a certificate: plain edits"))
            else:
                notes.append("GDCM: skipped, python-gdcm not installed (pip install -r bench/requirements.txt)")

        one = {c.name: link_tree(tree, os.path.join(work, f"one-{i}"), 1).root for i, c in enumerate(contenders)}
        time_contenders(contenders, one, work, args.repeat)
        print()
        for line in notes:
            print(line)
        print()
        report(contenders, args.repeat)
        print()
        goals({c.name: c for c in contenders})
        print(f"load average after the timing: {os.getloadavg()[0]:.1f}")
        if not args.no_memory:
            print()
            memory(kiv, tree, work, [int(s) for s in args.memory_files.split(",") if s.strip()])
    return 0


if __name__ == "__main__":
    sys.exit(main())
