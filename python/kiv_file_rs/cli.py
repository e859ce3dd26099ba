"""kiv-file: de-identify, inspect and group DICOM files from the shell.

    kiv-file deid --profile basic IN_DIR OUT_DIR --report report.csv
    kiv-file inspect FILE... [--full] [--json]
    kiv-file group DIR [--json] [--group-by KEY ...]
    kiv-file profile validate FILE | kiv-file profile schema

Exit codes: 0 done, 1 some file failed (or a profile has errors), 2 the
command could not start (bad arguments, unreadable profile, refused folder),
130 interrupted.
"""

from __future__ import annotations

import argparse
import json
import math
import os
import sys
import warnings
from collections.abc import Iterable, Sequence

from kiv_file_rs import dcm
from kiv_file_rs.files import UserError, is_dicom, read_profile, shown, walk

PROG = "kiv-file"


def error(message: str) -> None:
    print(f"{PROG}: error: {message}", file=sys.stderr)


def warn(message: str) -> None:
    print(f"{PROG}: warning: {message}", file=sys.stderr)


# ---- output helpers --------------------------------------------------------

def printable(text: str) -> str:
    """Text from a file, with control characters escaped so that they can
    neither break a table nor drive the terminal."""
    return "".join(ch if ch.isprintable() else repr(ch)[1:-1] for ch in text)


def value_text(value) -> str:
    if value is None:
        return ""
    if isinstance(value, list):
        return "\\".join(value_text(v) for v in value)  # DICOM's own separator
    return str(value)


def print_table(headings: Sequence[str], rows: Iterable[Sequence[str]]) -> None:
    rows = [[printable(c) for c in row] for row in rows]
    widths = [max([len(h)] + [len(r[i]) for r in rows]) for i, h in enumerate(headings)]
    for row in [list(headings), *rows]:
        cells = [c.ljust(w) for c, w in zip(row[:-1], widths)] + [row[-1]]
        print("  ".join(cells).rstrip())


def jsonable(value):
    """Values for json.dumps: a non-finite float becomes its text (JSON has none)."""
    if isinstance(value, float) and not math.isfinite(value):
        return str(value)
    if isinstance(value, list):
        return [jsonable(v) for v in value]
    if isinstance(value, dict):
        return {k: jsonable(v) for k, v in value.items()}
    return value


def print_json(value) -> None:
    print(json.dumps(jsonable(value), indent=2, ensure_ascii=False))


def read_error(path: str, exc: Exception) -> str:
    if isinstance(exc, OSError) and exc.strerror:
        return f"{shown(path)}: {exc.strerror}"
    return f"{shown(path)}: {exc}"


# ---- inspect ---------------------------------------------------------------

def cmd_inspect(args: argparse.Namespace) -> int:
    results = []
    failed = False
    for path in args.files:
        try:
            data = dcm.read_until_pixels(path)
            if args.full:
                content = dcm.parse_header_full(data)
            else:
                content = dict(sorted(dcm.parse_header(data).items()))
        except (OSError, RuntimeError, ValueError, UnicodeError) as exc:
            error(read_error(path, exc))
            failed = True
            continue
        results.append((path, content))
    if args.json:
        key = "elements" if args.full else "header"
        print_json([{"file": shown(p), key: c} for p, c in results])
        return 1 if failed else 0
    for number, (path, content) in enumerate(results):
        if len(args.files) > 1:
            print(("\n" if number else "") + f"== {shown(path)}")
        if args.full:
            print_table(["TAG", "PATH", "NAME", "VALUE"],
                        [[r["tag"], r["path"], r["keyword"], r["value"]] for r in content])
        else:
            print_table(["KEYWORD", "VALUE"], [[k, value_text(v)] for k, v in content.items()])
    return 1 if failed else 0


# ---- group -----------------------------------------------------------------

def cmd_group(args: argparse.Namespace) -> int:
    if not os.path.isdir(args.dir):
        raise UserError(f"{shown(args.dir)} is not a folder")
    group_by = args.group_by or []
    entries, walk_errors = walk(args.dir)
    failed = bool(walk_errors)
    for folder, reason in walk_errors:
        error(f"{shown(folder)}: cannot list: {reason}")
    pairs = []
    for entry in entries:
        if not entry.regular:
            continue
        try:
            if not is_dicom(entry.path):
                continue
            header = dcm.parse_header(dcm.read_until_pixels(entry.path), include_tags=group_by)
        except (OSError, RuntimeError, ValueError, UnicodeError) as exc:
            error(read_error(entry.path, exc))
            failed = True
            continue
        pairs.append((shown(entry.path), header))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        groups = dcm.group_series(pairs, group_by, True)
    for w in caught:
        warn(str(w.message))
    headers = dict(pairs)
    context = dcm.Context()
    listed = []
    for group in groups:
        paths = group.paths
        listed.append({"paths": paths, "is_localizer": group.is_localizer,
                       "meta": context.get_kiv_meta(headers[paths[0]])})
    if args.json:
        print_json(listed)
    else:
        rows = []
        for number, g in enumerate(listed, 1):
            meta = g["meta"]
            rows.append([str(number), str(len(g["paths"])), "yes" if g["is_localizer"] else "",
                         meta.get("subject.label", ""), meta.get("session.label", ""),
                         meta.get("acquisition.label", ""), g["paths"][0]])
        print_table(["GROUP", "FILES", "LOCALIZER", "SUBJECT", "SESSION", "ACQUISITION", "FIRST FILE"], rows)
        print(f"{len(listed)} groups of {len(pairs)} DICOM files")
    return 1 if failed else 0


# ---- profile ---------------------------------------------------------------

def cmd_profile_validate(args: argparse.Namespace) -> int:
    text, label = read_profile(args.file)
    report = dcm.DeidProfile.validate_yaml(text)
    for message in report["errors"]:
        print(f"{label}: error: {message}")
    for message in report["warnings"]:
        print(f"{label}: warning: {message}")
    errors, warnings_ = len(report["errors"]), len(report["warnings"])
    if not errors and not warnings_:
        print(f"{label}: valid")
    else:
        print(f"{label}: {errors} error{'s' * (errors != 1)}, {warnings_} warning{'s' * (warnings_ != 1)}")
    return 1 if errors else 0


def cmd_profile_schema(args: argparse.Namespace) -> int:
    print(json.dumps(json.loads(dcm.DeidProfile.schema()), indent=2, ensure_ascii=False))
    return 0


# ---- deid ------------------------------------------------------------------

def cmd_deid(args: argparse.Namespace) -> int:
    from kiv_file_rs.deid import run

    return run(args)


def workers(text: str) -> int:
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if n < 1:
        raise argparse.ArgumentTypeError("must be 1 or more")
    return n


def default_workers() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def parser() -> argparse.ArgumentParser:
    top = argparse.ArgumentParser(
        prog=PROG, description="De-identify, inspect and group DICOM files.",
        epilog="Run '%(prog)s COMMAND --help' for the options of a command.")
    commands = top.add_subparsers(dest="command", metavar="COMMAND", required=True)

    deid = commands.add_parser(
        "deid", help="de-identify every DICOM file of a folder into another folder",
        description="De-identify every DICOM file below IN_DIR (by name, else by content) that the "
                    "profile's file-filter accepts, rename it by the profile's filenames rules and "
                    "write it below OUT_DIR. Inputs are only read; each output is written atomically.")
    deid.add_argument("--profile", required=True, metavar="PROFILE",
                      help="a profile YAML file, or the name of a bundled profile (basic)")
    deid.add_argument("in_dir", metavar="IN_DIR", help="the folder to read (walked recursively; "
                      "linked folders are not followed)")
    deid.add_argument("out_dir", metavar="OUT_DIR", help="the folder to write (created if missing; "
                      "must not be IN_DIR or inside it)")
    deid.add_argument("--layout", choices=["relative", "platform"], default="relative",
                      help="relative: each file at its relative folder (default); platform: "
                           "subject/session/acquisition folders from the de-identified headers")
    deid.add_argument("--report", metavar="FILE",
                      help="write every change as a row to FILE: CSV (.csv) or JSON Lines (.jsonl); "
                           "it holds original values and is made readable by its owner only")
    deid.add_argument("--report-values", choices=["include", "omit"], default="include",
                      help="omit: the report lists paths and actions without the values")
    deid.add_argument("--overwrite", action="store_true", help="replace outputs (and a report) that exist")
    deid.add_argument("--dry-run", action="store_true", help="print what would be written; write nothing")
    deid.add_argument("--workers", type=workers, default=default_workers(), metavar="N",
                      help="files processed in parallel, by threads (default: the cores, %(default)s "
                           "here); outputs are the same for any N")
    deid.set_defaults(run=cmd_deid)

    inspect = commands.add_parser(
        "inspect", help="print the header of DICOM files",
        description="Print the flat header of each FILE (the common attributes), or with --full "
                    "every element, sequences and private elements included.")
    inspect.add_argument("files", nargs="+", metavar="FILE")
    inspect.add_argument("--full", action="store_true", help="every element, not only the flat header")
    inspect.add_argument("--json", action="store_true", help="JSON instead of a table")
    inspect.set_defaults(run=cmd_inspect)

    group = commands.add_parser(
        "group", help="list the series groups of a folder",
        description="Read every DICOM file below DIR, group the files into series (localizers apart) "
                    "and print each group with the platform metadata of its first file.")
    group.add_argument("dir", metavar="DIR")
    group.add_argument("--json", action="store_true", help="JSON instead of a table")
    group.add_argument("--group-by", nargs="+", metavar="KEY",
                       help="header keys whose values tell series apart "
                            "(default: StudyInstanceUID SeriesInstanceUID)")
    group.set_defaults(run=cmd_group)

    profile = commands.add_parser("profile", help="check a de-identification profile, or print its schema",
                                  description="Check a de-identification profile, or print its format's "
                                              "JSON Schema.")
    actions = profile.add_subparsers(dest="action", metavar="ACTION", required=True)
    validate = actions.add_parser("validate", help="report a profile's errors and warnings",
                                  description="Load FILE and report its errors and warnings, with "
                                              "suggestions; exit 1 when it has errors.")
    validate.add_argument("file", metavar="FILE", help="a profile YAML file, or a bundled profile's name")
    validate.set_defaults(run=cmd_profile_validate)
    schema = actions.add_parser("schema", help="print the JSON Schema of the profile format",
                                description="Print the JSON Schema (draft 7) of the profile format.")
    schema.set_defaults(run=cmd_profile_schema)
    return top


def main(argv: Sequence[str] | None = None) -> int:
    for stream in (sys.stdout, sys.stderr):
        if hasattr(stream, "reconfigure"):
            stream.reconfigure(errors="backslashreplace")
    args = parser().parse_args(argv)
    try:
        return args.run(args)
    except UserError as exc:
        error(str(exc))
        return 2
    except KeyboardInterrupt:
        print(f"{PROG}: interrupted", file=sys.stderr)
        return 130
    except BrokenPipeError:
        # The reader went away (| head): no traceback, and none at exit either.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
