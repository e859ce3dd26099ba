"""kiv-file deid: de-identify a folder of DICOM files into another folder.

Workers (processes) read and de-identify files and hand back the new bytes
and the report rows; this process alone decides names and writes, in input
order, so that the outputs, the report and every error are the same whatever
the number of workers.
"""

from __future__ import annotations

import argparse
import csv
import io
import json
import multiprocessing
import os
import posixpath
import signal
import sys
from collections import Counter, deque
from collections.abc import Iterator
from concurrent.futures import ProcessPoolExecutor
from concurrent.futures.process import BrokenProcessPool
from dataclasses import dataclass, field
from pathlib import Path

from kiv_file_rs import dcm
from kiv_file_rs.files import UserError, file_mode, is_dicom, is_within, read_profile, shown, walk, write_atomic

PROG = "kiv-file"
NOT_DICOM = "not DICOM"
FILTERED = "filtered out by the profile's file-filter"
NOT_REGULAR = "not a regular file"


@dataclass
class Result:
    rel: str
    status: str                      # "ok", "skip" or "fail"
    reason: str = ""                 # what the summary counts
    detail: str = ""                 # the message behind a failure
    data: bytes | None = None
    rows: list[dict] = field(default_factory=list)
    name: str = ""


# ---- in the workers --------------------------------------------------------

_context: dcm.Context | None = None


def start_worker(profile_yaml: str, in_pool: bool) -> None:
    global _context
    if in_pool:
        signal.signal(signal.SIGINT, signal.SIG_IGN)  # Ctrl-C is the main process's to handle
    _context = dcm.Context().deid_profile(profile_yaml)


def process(task: tuple[str, str]) -> Result:
    rel, path = task
    context = _context
    assert context is not None
    try:
        try:
            if not is_dicom(path):
                return Result(rel, "skip", NOT_DICOM)
            if not context.matches_file_filter(rel):
                return Result(rel, "skip", FILTERED)
            with open(path, "rb") as source:
                data = source.read()
        except OSError as exc:
            return Result(rel, "fail", "cannot read", exc.strerror or str(exc))
        try:
            out, rows = context.deid_header_with_report(data)
        except ValueError as exc:
            return Result(rel, "fail", "de-identification failed", str(exc))
        # The new name reads the de-identified header: a name can only carry
        # values that the profile let through.
        try:
            name = context.rename_file(rel, out) or posixpath.basename(rel)
        except ValueError as exc:
            return Result(rel, "fail", "rename failed", str(exc))
        if "/" in name or "\0" in name or name in (".", ".."):
            return Result(rel, "fail", "rename failed", f"the new name {name!r} is not a single file name")
        return Result(rel, "ok", data=out, rows=rows, name=name)
    except Exception as exc:  # one file's trouble must not end the run
        return Result(rel, "fail", "error", f"{type(exc).__name__}: {exc}")


def results(tasks: list[tuple[str, str]], workers: int, profile_yaml: str) -> Iterator[Result]:
    """The result of each task, in task order."""
    if workers == 1 or len(tasks) < 2:
        start_worker(profile_yaml, in_pool=False)
        for task in tasks:
            yield process(task)
        return
    spawn = multiprocessing.get_context("spawn")  # no fork of a process that may run threads

    def pool(size: int) -> ProcessPoolExecutor:
        return ProcessPoolExecutor(size, mp_context=spawn, initializer=start_worker,
                                   initargs=(profile_yaml, True))

    def alone(task: tuple[str, str]) -> Result:
        with pool(1) as single:
            try:
                return single.submit(process, task).result()
            except BrokenProcessPool:
                return Result(task[0], "fail", "worker crashed", "the process reading it ended unexpectedly")

    pending = deque(tasks)
    window: deque = deque()
    executor = pool(min(workers, len(tasks)))
    try:
        while pending or window:
            while pending and len(window) < 4 * workers:
                task = pending.popleft()
                window.append((task, executor.submit(process, task)))
            task, future = window.popleft()
            try:
                yield future.result()
            except BrokenProcessPool:
                # A crash takes the pool down with every file it held: each
                # runs again alone, so that only the one to blame fails.
                held = [task] + [t for t, _ in window]
                window.clear()
                executor.shutdown(wait=True)
                for task in held:
                    yield alone(task)
                executor = pool(min(workers, max(1, len(pending))))
    finally:
        executor.shutdown(wait=False, cancel_futures=True)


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


class Run:
    """The decisions and counts of one run."""

    def __init__(self, args: argparse.Namespace, in_dir: str, in_real: Path, out: Path, out_real: Path,
                 progress: Progress) -> None:
        self.args = args
        self.in_dir, self.in_real, self.out, self.out_real = in_dir, in_real, out, out_real
        self.progress = progress
        self.mode = file_mode()
        self.written = 0
        self.skipped: Counter[str] = Counter()
        self.failed: Counter[str] = Counter()
        self.claimed: dict[str, str] = {}              # output path -> the input that has it
        self.inodes: dict[tuple[int, int], str] = {}   # written file -> its input
        self.rows: list[tuple[str, dict]] = []

    def fail(self, rel: str, reason: str, detail: str) -> None:
        self.failed[reason] += 1
        where = shown(os.path.join(self.in_dir, rel)) if rel else shown(self.in_dir)
        self.progress.message(f"{PROG}: error: {where}: {reason}: {detail}")

    def place(self, result: Result, folder: str, write) -> None:
        """Checks the output of `result` at OUT_DIR/folder/name, then `write(target)`s it."""
        rel = result.rel
        target = self.out.joinpath(*(p for p in folder.split("/") if p), result.name)
        key = os.path.normpath(target)
        first = self.claimed.get(key)
        if first is not None:
            self.fail(rel, "name collision", f"would overwrite the output of {shown(first)} ({shown(target)})")
            return
        self.claimed[key] = rel
        parent = Path(os.path.realpath(target.parent))
        if not is_within(parent, self.out_real) or is_within(parent, self.in_real):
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
                target.parent.mkdir(parents=True, exist_ok=True)
                write(target)
                info = os.stat(target)
            except OSError as exc:
                self.fail(rel, "cannot write", f"{shown(target)}: {exc.strerror or exc}")
                return
            self.inodes[(info.st_dev, info.st_ino)] = rel
        self.written += 1
        self.rows.extend((rel, row) for row in result.rows)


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


def load_profile(name: str) -> str:
    text, label = read_profile(name)
    try:
        dcm.Context().deid_profile(text)
    except ValueError as exc:
        raise UserError(f"profile {label}: {exc}") from None
    checked = dcm.DeidProfile.validate_yaml(text)
    for message in checked["warnings"]:
        print(f"{PROG}: warning: profile {label}: {message}", file=sys.stderr)
    if checked["errors"]:
        for message in checked["errors"]:
            print(f"{PROG}: error: profile {label}: {message}", file=sys.stderr)
        raise UserError(f"profile {label} has errors; nothing was written")
    return text


def write_report(path: Path, rows: list[tuple[str, dict]], omit_values: bool, overwrite: bool,
                 inodes: dict[tuple[int, int], str]) -> None:
    columns = ["file", "path", "action", "selector"] + ([] if omit_values else ["value_before", "value_after"])
    text = io.StringIO()
    if path.suffix.lower() == ".csv":
        writer = csv.writer(text)
        writer.writerow(columns)
        for rel, row in rows:
            record = {"file": shown(rel), **row}
            writer.writerow(["" if record[c] is None else record[c] for c in columns])
    else:
        for rel, row in rows:
            record = {"file": shown(rel), **row}
            text.write(json.dumps({c: record[c] for c in columns}, ensure_ascii=False) + "\n")
    try:
        info = os.stat(path)
    except FileNotFoundError:
        info = None
    if info is not None:
        if (info.st_dev, info.st_ino) in inodes:
            raise UserError(f"report {shown(path)} would replace the output of "
                            f"{shown(inodes[(info.st_dev, info.st_ino)])}")
        if not overwrite:
            raise UserError(f"report {shown(path)} exists (--overwrite replaces it)")
    path.parent.mkdir(parents=True, exist_ok=True)
    # Created readable by its owner only, before a byte is in it.
    write_atomic(path, text.getvalue().encode("utf-8", "backslashreplace"), 0o600)


def summary(run: Run, report: Path | None, report_error: str | None) -> None:
    dry = run.args.dry_run

    def by_reason(counts: Counter[str]) -> str:
        return f" ({', '.join(f'{reason}: {n}' for reason, n in sorted(counts.items()))})" if counts else ""

    print(f"{'would write' if dry else 'written'}: {run.written} file{'s' * (run.written != 1)} "
          f"into {shown(run.out)}")
    print(f"skipped: {sum(run.skipped.values())}{by_reason(run.skipped)}")
    print(f"failed: {sum(run.failed.values())}{by_reason(run.failed)}")
    if report is None:
        return
    if dry:
        print(f"report: {shown(report)} not written (dry run)")
    elif report_error is None:
        values = ("without values" if run.args.report_values == "omit"
                  else "it holds original values")
        print(f"report: {shown(report)}, {len(run.rows)} rows; {values}, readable by its owner only (0600)")


def run(args: argparse.Namespace) -> int:
    in_dir, in_real, out, out_real = check_arguments(args)
    profile_yaml = load_profile(args.profile)
    report = Path(args.report) if args.report is not None else None
    entries, walk_errors = walk(in_dir)
    progress = Progress(len(entries))
    state = Run(args, in_dir, in_real, out, out_real, progress)
    for folder, reason in walk_errors:
        state.fail(os.path.relpath(folder, in_dir) if folder != in_dir else "", "cannot list folder", reason)
    tasks = []
    for entry in entries:
        if entry.regular:
            tasks.append((entry.rel, entry.path))
        else:
            state.skipped[NOT_REGULAR] += 1
            progress.step()
    try:
        if not args.dry_run:
            out.mkdir(parents=True, exist_ok=True)
        for result in results(tasks, args.workers, profile_yaml):
            progress.step()
            if result.status == "skip":
                state.skipped[result.reason] += 1
            elif result.status == "fail":
                state.fail(result.rel, result.reason, result.detail)
            else:
                data = result.data
                state.place(result, posixpath.dirname(result.rel),
                            lambda target, data=data: write_atomic(target, data, state.mode))
    finally:
        progress.close()
    report_error = None
    if report is not None and not args.dry_run:
        try:
            write_report(report, state.rows, args.report_values == "omit", args.overwrite, state.inodes)
        except (UserError, OSError) as exc:
            report_error = str(exc) if isinstance(exc, UserError) else f"report {shown(report)}: {exc}"
            print(f"{PROG}: error: {report_error}", file=sys.stderr)
    summary(state, report, report_error)
    return 1 if state.failed or report_error else 0
