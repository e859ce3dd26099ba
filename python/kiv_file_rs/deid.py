"""kiv-file deid: de-identify a folder of DICOM files into another folder.

Workers (threads) read and de-identify files, write each new file into a
staging folder inside OUT_DIR and hand back its new name and its report
rows, already formatted; the main thread alone decides where each goes and
moves it there (a rename), in input order, so that the outputs, the report
and every error are the same whatever the number of workers. File contents
never pass through Python, and nothing is held per file beyond its name
and, for the platform layout, its header: outputs and rows go to disk as
they come.
"""

from __future__ import annotations

import argparse
import csv
import errno
import io
import json
import os
import posixpath
import shutil
import stat
import sys
import tempfile
from collections import Counter, deque
from collections.abc import Iterator
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

from kiv_file_rs import dcm
from kiv_file_rs.files import (UserError, file_mode, folder_name, is_dicom, is_within, read_profile, shown,
                               walk, write_atomic)

PROG = "kiv-file"
NOT_DICOM = "not DICOM"
FILTERED = "filtered out by the profile's file-filter"
NOT_REGULAR = "not a regular file"
LINKED_FOLDER = "linked folder, not followed"
COLUMNS = ["file", "path", "action", "selector", "value_before", "value_after"]


@dataclass(frozen=True)
class Options:
    """What every worker needs, handed over once."""
    profile: dcm.DeidProfile
    want_header: bool           # the platform layout reads the de-identified header
    report: str | None          # "csv", "jsonl" or None (no rows)
    omit_values: bool
    stage: str | None           # where outputs wait to be placed; None: a dry run
    mode: int                   # of the outputs


@dataclass
class Result:
    rel: str
    status: str                 # "ok", "skip" or "fail"
    reason: str = ""            # what the summary counts
    detail: str = ""            # the message behind a failure
    name: str = ""
    rows: str = ""              # the file's report rows, formatted
    row_count: int = 0
    header: dict | None = None
    staged: str = ""            # the written output, waiting to be placed
    staged_rows: str = ""       # its rows, waiting too (platform layout)


def report_columns(omit_values: bool) -> list[str]:
    return COLUMNS[:4] if omit_values else COLUMNS


def report_heading(kind: str, omit_values: bool) -> str:
    if kind != "csv":
        return ""
    text = io.StringIO()
    csv.writer(text).writerow(report_columns(omit_values))
    return text.getvalue()


def format_rows(rel: str, rows: list[dict], kind: str, omit_values: bool) -> str:
    columns = report_columns(omit_values)
    text = io.StringIO()
    writer = csv.writer(text) if kind == "csv" else None
    for row in rows:
        record = {"file": shown(rel), **row}
        if writer is not None:
            writer.writerow(["" if record[c] is None else record[c] for c in columns])
        else:
            text.write(json.dumps({c: record[c] for c in columns}, ensure_ascii=False) + "\n")
    return text.getvalue()


# ---- in the workers --------------------------------------------------------

_context: dcm.Context | None = None
_options: Options | None = None


def start_worker(options: Options) -> None:
    global _context, _options
    _context = dcm.Context()._deid_profile_object(options.profile)
    _options = options


STEP_REASONS = {"read": "cannot read", "deid": "de-identification failed", "rename": "rename failed",
                "write": "cannot write"}


def process(task: tuple[int, str, str]) -> Result:
    number, rel, path = task
    context, options = _context, _options
    assert context is not None and options is not None
    try:
        try:
            if not is_dicom(path):
                return Result(rel, "skip", NOT_DICOM)
        except OSError as exc:
            return Result(rel, "fail", "cannot read", exc.strerror or str(exc))
        if not context.matches_file_filter(rel):
            return Result(rel, "skip", FILTERED)
        want_rows = options.report is not None
        if options.stage is not None:
            # Read, de-identified, renamed and written to the stage in one
            # call; rows only about elements the file holds.
            staged = os.path.join(options.stage, f"{number:08d}")
            step, message, new_name, rows = context._deid_file(path, rel, staged, options.mode, want_rows)
            if step:
                return Result(rel, "fail", STEP_REASONS[step], message)
            out = None
        else:  # a dry run: nothing is written
            with open(path, "rb") as source:
                data = source.read()
            try:
                out, rows = context._deid_header_with_held_rows(data) if want_rows else (context.deid_header(data), [])
            except ValueError as exc:
                return Result(rel, "fail", "de-identification failed", str(exc))
            try:
                new_name = context.rename_file(rel, out)
            except ValueError as exc:
                return Result(rel, "fail", "rename failed", str(exc))
            staged = ""
        name = new_name or posixpath.basename(rel)
        if "/" in name or "\0" in name or name in (".", ".."):
            return Result(rel, "fail", "rename failed", f"the new name {name!r} is not a single file name")
        result = Result(rel, "ok", name=name, staged=staged)
        if want_rows:
            result.rows = format_rows(rel, rows or [], options.report, options.omit_values)
            result.row_count = len(rows or [])
        if options.want_header:
            if out is None:
                with open(staged, "rb") as written:
                    out = written.read()
            result.header = context.parse_header(out)
        return result
    except OSError as exc:
        return Result(rel, "fail", "cannot read", exc.strerror or str(exc))
    except Exception as exc:  # one file's trouble must not end the run
        return Result(rel, "fail", "error", f"{type(exc).__name__}: {exc}")


def process_batch(batch: list[tuple[int, str, str]]) -> list[Result]:
    return [process(task) for task in batch]


def results(tasks: list[tuple[int, str, str]], workers: int, options: Options) -> Iterator[Result]:
    """The result of each task, in task order."""
    start_worker(options)
    if workers == 1 or len(tasks) < 2:
        for task in tasks:
            yield process(task)
        return
    # Threads: each file's work is one call that lets go of the interpreter
    # lock, so the workers run side by side from the first file on, with
    # nothing to start or to send between processes. Files go in batches, so
    # that the handing out is not paid per file, small enough to keep every
    # worker busy to the end.
    size = max(1, min(16, len(tasks) // (8 * workers)))
    pending = deque(tasks[i:i + size] for i in range(0, len(tasks), size))
    window: deque = deque()
    executor = ThreadPoolExecutor(workers, thread_name_prefix="kiv-file")
    try:
        while pending or window:
            while pending and len(window) < 4 * workers:
                window.append(executor.submit(process_batch, pending.popleft()))
            yield from window.popleft().result()
    finally:
        executor.shutdown(wait=True, cancel_futures=True)


# ---- in the main process ---------------------------------------------------

class Progress:
    """A progress bar on stderr when it is a terminal; messages around it."""

    def __init__(self, total: int) -> None:
        self.bar = None
        if total and sys.stderr.isatty():
            try:
                from tqdm import tqdm
            except ImportError:
                return
            self.bar = tqdm(total=total, unit="file", file=sys.stderr, leave=False)

    def step(self) -> None:
        if self.bar is not None:
            self.bar.update()

    def message(self, text: str) -> None:
        if self.bar is not None:
            self.bar.write(text, file=sys.stderr)
        else:
            print(text, file=sys.stderr)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()


class Report:
    """The report, written as files are placed into a temporary file beside
    its name (readable by its owner only from the start), renamed at the end."""

    def __init__(self, path: Path, kind: str, omit_values: bool) -> None:
        self.path = path
        self.rows = 0
        path.parent.mkdir(parents=True, exist_ok=True)
        fd, self.tmp = tempfile.mkstemp(dir=path.parent, prefix=".kiv-file-", suffix=".tmp")
        self.file = os.fdopen(fd, "w", encoding="utf-8", errors="backslashreplace", newline="")
        self.file.write(report_heading(kind, omit_values))

    def add(self, text: str, count: int) -> None:
        self.file.write(text)
        self.rows += count

    def commit(self, overwrite: bool, written: dict[tuple[int, int], str]) -> None:
        self.file.flush()
        os.fsync(self.file.fileno())
        self.file.close()
        try:
            info = os.stat(self.path)
        except FileNotFoundError:
            info = None
        if info is not None:
            first = written.get((info.st_dev, info.st_ino))
            if first is not None:
                raise UserError(f"report {shown(self.path)} would replace the output of {shown(first)}")
            if not overwrite:
                raise UserError(f"report {shown(self.path)} exists (--overwrite replaces it)")
        os.replace(self.tmp, self.path)

    def discard(self) -> None:
        if not self.file.closed:
            self.file.close()
        try:
            os.unlink(self.tmp)
        except FileNotFoundError:
            pass


class Run:
    """The decisions and counts of one run."""

    def __init__(self, args: argparse.Namespace, in_dir: str, in_real: Path, out: Path, out_real: Path,
                 progress: Progress) -> None:
        self.args = args
        self.in_dir, self.in_real, self.out, self.out_real = in_dir, in_real, out, out_real
        self.progress = progress
        self.report: Report | None = None
        self.written = 0
        self.skipped: Counter[str] = Counter()
        self.failed: Counter[str] = Counter()
        self.claimed: dict[str, str] = {}              # output path -> the input that has it
        self.inodes: dict[tuple[int, int], str] = {}   # written file -> its input
        self.safe_folders: set[str] = set()            # made and checked: inside OUT_DIR, outside IN_DIR

    def fail(self, rel: str, reason: str, detail: str) -> None:
        self.failed[reason] += 1
        where = shown(os.path.join(self.in_dir, rel)) if rel else shown(self.in_dir)
        self.progress.message(f"{PROG}: error: {where}: {reason}: {detail}")

    def folder_is_safe(self, folder: str) -> bool:
        """Whether `folder` resolves inside OUT_DIR and outside IN_DIR; made
        when missing. Checked once per folder: the run makes no links."""
        if folder in self.safe_folders:
            return True
        # Resolved before it is made: makedirs follows the same links.
        real = Path(os.path.realpath(folder))
        if not is_within(real, self.out_real) or is_within(real, self.in_real):
            return False
        if not self.args.dry_run:
            os.makedirs(folder, exist_ok=True)
        self.safe_folders.add(folder)
        return True

    def place(self, result: Result, folder: str) -> None:
        """Checks the output of `result` at OUT_DIR/folder/name, moves it
        there from the stage and adds its rows to the report."""
        rel = result.rel
        parent = os.path.join(self.out, *(p for p in folder.split("/") if p))
        target = os.path.join(parent, result.name)
        key = os.path.normpath(target)
        first = self.claimed.get(key)
        if first is not None:
            self.fail(rel, "name collision", f"would overwrite the output of {shown(first)} ({shown(target)})")
            return
        self.claimed[key] = rel
        try:
            safe = self.folder_is_safe(parent)
        except OSError as exc:
            self.fail(rel, "cannot write", f"{shown(target)}: {exc.strerror or exc}")
            return
        if not safe:
            self.fail(rel, "unsafe output", f"{shown(target)} resolves outside OUT_DIR or into IN_DIR")
            return
        try:
            info = os.stat(target)
        except FileNotFoundError:
            info = None
        except OSError as exc:
            self.fail(rel, "cannot write", f"{shown(target)}: {exc.strerror}")
            return
        if info is not None:
            first = self.inodes.get((info.st_dev, info.st_ino))
            if first is not None:  # another spelling of a name written before
                self.fail(rel, "name collision", f"would overwrite the output of {shown(first)} ({shown(target)})")
                return
            if not self.args.overwrite:
                self.fail(rel, "output exists", f"{shown(target)} (--overwrite replaces it)")
                return
        if self.args.dry_run:
            print(f"would write {shown(target)}")
        else:
            try:
                move_into_place(result.staged, target)
                info = os.stat(target)
            except OSError as exc:
                self.fail(rel, "cannot write", f"{shown(target)}: {exc.strerror or exc}")
                return
            self.inodes[(info.st_dev, info.st_ino)] = rel
            if self.report is not None:
                self.report.add(result.rows, result.row_count)
        self.written += 1


def move_into_place(staged: str, target: str) -> None:
    """Renames the staged output onto `target`; where `target` lies on
    another file system (a mount inside OUT_DIR), copies it there atomically."""
    try:
        os.replace(staged, target)
    except OSError as exc:
        if exc.errno != errno.EXDEV:
            raise
        with open(staged, "rb") as source:
            write_atomic(Path(target), source.read(), stat.S_IMODE(os.stat(staged).st_mode))
        os.unlink(staged)


def check_arguments(args: argparse.Namespace) -> tuple[str, Path, Path, Path]:
    in_dir = args.in_dir
    if not os.path.isdir(in_dir):
        raise UserError(f"IN_DIR {shown(in_dir)} is not a folder")
    in_real = Path(in_dir).resolve()
    out = Path(args.out_dir)
    out_real = out.resolve()
    if is_within(out_real, in_real):
        where = "is IN_DIR" if out_real == in_real else "is inside IN_DIR"
        raise UserError(f"OUT_DIR {shown(out)} {where} {shown(in_dir)}: outputs never go among the inputs")
    if out.exists() and not out.is_dir():
        raise UserError(f"OUT_DIR {shown(out)} exists and is not a folder")
    if args.report is not None:
        report = Path(args.report)
        if report.suffix.lower() not in (".csv", ".jsonl"):
            raise UserError(f"report {shown(report)}: the name must end in .csv or .jsonl")
        if is_within(report.resolve(), in_real):
            raise UserError(f"report {shown(report)} is inside IN_DIR {shown(in_dir)}")
        if report.is_dir():
            raise UserError(f"report {shown(report)} is a folder")
        if report.exists() and not args.overwrite and not args.dry_run:
            raise UserError(f"report {shown(report)} exists (--overwrite replaces it)")
    return in_dir, in_real, out, out_real


def load_profile(name: str) -> dcm.DeidProfile:
    text, label = read_profile(name)
    try:
        profile = dcm.DeidProfile.from_yaml(text)
    except ValueError as exc:
        raise UserError(f"profile {label}: {exc}") from None
    checked = profile.validate()
    for message in checked["warnings"]:
        print(f"{PROG}: warning: profile {label}: {message}", file=sys.stderr)
    if checked["errors"]:
        for message in checked["errors"]:
            print(f"{PROG}: error: profile {label}: {message}", file=sys.stderr)
        raise UserError(f"profile {label} has errors; nothing was written")
    return profile


def platform_folders(done: list[Result]) -> dict[str, str]:
    """input -> subject/session/acquisition, from the de-identified headers."""
    context = dcm.Context()
    headers = {r.rel: r.header for r in done}
    groups = context.group_series([(r.rel, r.header) for r in done])
    folders: dict[str, str] = {}
    used: Counter[str] = Counter()
    for group in groups:
        paths = group.paths
        meta = context.get_kiv_meta(headers[paths[0]])
        acquisition = folder_name(meta.get("acquisition.label"), "unknown_acquisition")
        if group.is_localizer:
            acquisition = folder_name(acquisition + "_localizer", "unknown_acquisition_localizer")
        folder = "/".join([folder_name(meta.get("subject.label"), "unknown_subject"),
                           folder_name(meta.get("session.label"), "unknown_session"), acquisition])
        used[folder] += 1
        if used[folder] > 1:  # another series of the same labels keeps its own folder
            folder = f"{folder}_{used[folder]}"
        for path in paths:
            folders[path] = folder
    return folders


def summary(run: Run, report: Path | None, report_done: bool) -> None:
    def by_reason(counts: Counter[str]) -> str:
        return f" ({', '.join(f'{reason}: {n}' for reason, n in sorted(counts.items()))})" if counts else ""

    print(f"{'would write' if run.args.dry_run else 'written'}: {run.written} file{'s' * (run.written != 1)} "
          f"into {shown(run.out)}")
    print(f"skipped: {sum(run.skipped.values())}{by_reason(run.skipped)}")
    print(f"failed: {sum(run.failed.values())}{by_reason(run.failed)}")
    if report is not None and run.args.dry_run:
        print(f"report: {shown(report)} not written (dry run)")
    elif report is not None and report_done and run.report is not None:
        values = "without values" if run.args.report_values == "omit" else "it holds original values"
        print(f"report: {shown(report)}, {run.report.rows} rows; {values}, readable by its owner only (0600)")


def run(args: argparse.Namespace) -> int:
    in_dir, in_real, out, out_real = check_arguments(args)
    profile = load_profile(args.profile)
    report = Path(args.report) if args.report is not None else None
    platform = args.layout == "platform"
    kind = None if report is None or args.dry_run else report.suffix.lower().lstrip(".")
    entries, walk_errors = walk(in_dir)
    progress = Progress(len(entries))
    state = Run(args, in_dir, in_real, out, out_real, progress)
    for folder, reason in walk_errors:
        state.fail(os.path.relpath(folder, in_dir) if folder != in_dir else "", "cannot list folder", reason)
    tasks = []
    for entry in entries:
        if entry.regular:
            tasks.append((len(tasks), entry.rel, entry.path))
        else:
            state.skipped[LINKED_FOLDER if entry.linked_folder else NOT_REGULAR] += 1
            progress.step()
    stage = None
    report_done = False
    try:
        if not args.dry_run:
            out.mkdir(parents=True, exist_ok=True)
            if report is not None and kind is not None:
                state.report = Report(report, kind, args.report_values == "omit")
            # Outputs wait here for their places, on OUT_DIR's file system.
            stage = tempfile.mkdtemp(prefix=".kiv-file-", dir=out)
        options = Options(profile, platform, kind, args.report_values == "omit", stage, file_mode())
        done: list[Result] = []
        for result in results(tasks, args.workers, options):
            progress.step()
            if result.status == "skip":
                state.skipped[result.reason] += 1
            elif result.status == "fail":
                state.fail(result.rel, result.reason, result.detail)
            elif not platform:
                state.place(result, posixpath.dirname(result.rel))
            else:
                if stage is not None and result.rows:  # rows wait on disk too
                    result.staged_rows = result.staged + ".rows"
                    Path(result.staged_rows).write_bytes(result.rows.encode("utf-8", "backslashreplace"))
                    result.rows = ""
                done.append(result)
        if platform:
            folders = platform_folders(done)
            for result in done:
                if result.staged_rows:
                    result.rows = Path(result.staged_rows).read_bytes().decode("utf-8")
                state.place(result, folders[result.rel])
                result.rows = ""
        if state.report is not None:
            try:
                state.report.commit(args.overwrite, state.inodes)
                report_done = True
            except (UserError, OSError) as exc:
                message = str(exc) if isinstance(exc, UserError) else f"report {shown(report)}: {exc}"
                print(f"{PROG}: error: {message}", file=sys.stderr)
    finally:
        progress.close()
        if state.report is not None and not report_done:
            state.report.discard()
        if stage is not None:
            shutil.rmtree(stage, ignore_errors=True)
    summary(state, report, report_done)
    return 1 if state.failed or (state.report is not None and not report_done) else 0
