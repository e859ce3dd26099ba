"""De-identify a folder tree of DICOM files with Dask, one task per file.

    PYTHONPATH=build/dev python examples/dask_deid.py --profile basic IN_DIR OUT_DIR [--workers N]

Each file gets what `kiv-file deid --profile PROFILE IN_DIR OUT_DIR` gives it:
the same bytes, under the same name (the profile's `filenames` rules), in the
same relative folder below OUT_DIR. A local cluster of worker processes stands
in for a real one; for that, give the Client your scheduler's address instead.

Tasks get paths, not bytes: each worker reads its input and writes its output
itself (so every worker must see IN_DIR and OUT_DIR at the same paths), and
only a short (file, status, message) comes back. An output that exists
stays, and its input fails, as with the command; unlike the command, two
inputs that the rules give one output name may race, and either may win.
"""

from __future__ import annotations

import argparse
import os
import posixpath
import sys
from collections import Counter
from pathlib import Path

from dask.distributed import Client, LocalCluster

from kiv_file_rs import dcm
from kiv_file_rs.files import UserError, file_mode, is_dicom, is_within, read_profile, walk, write_atomic


def deid_file(rel: str, path: str, context: dcm.Context, out_dir: str, mode: int) -> tuple[str, str, str]:
    """Runs on a worker: de-identifies `path` (IN_DIR/`rel`) into its folder below `out_dir`."""
    try:
        if not is_dicom(path):
            return rel, "skipped", "not DICOM"
        if not context.matches_file_filter(rel):
            return rel, "skipped", "filtered out by the profile's file-filter"
        out = context.deid_header(Path(path).read_bytes())
        # The rules read the de-identified header: a name never holds a removed value.
        name = context.rename_file(rel, out) or posixpath.basename(rel)
        if "/" in name or "\0" in name or name in (".", ".."):
            return rel, "failed", f"the new name {name!r} is not a single file name"
        target = Path(out_dir, posixpath.dirname(rel), name)
        if target.exists():
            return rel, "failed", f"output exists: {target}"
        target.parent.mkdir(parents=True, exist_ok=True)
        write_atomic(target, out, mode)  # a temporary file renamed into place
        return rel, "written", str(target)
    except Exception as exc:  # one file's trouble does not end the run
        return rel, "failed", str(exc)


def main() -> int:
    parser = argparse.ArgumentParser(description="De-identify a folder tree of DICOM files with Dask.")
    parser.add_argument("--profile", required=True, help="a profile YAML file, or a bundled profile's name (basic)")
    parser.add_argument("in_dir", metavar="IN_DIR")
    parser.add_argument("out_dir", metavar="OUT_DIR")
    parser.add_argument("--workers", type=int, default=2, metavar="N", help="worker processes (default: 2)")
    args = parser.parse_args()

    try:
        text, label = read_profile(args.profile)  # a file, else a bundled profile by name
        context = dcm.Context().deid_profile(text)
    except (UserError, ValueError) as exc:
        parser.error(f"profile {args.profile}: {exc}")
    if errors := dcm.DeidProfile.validate_yaml(text)["errors"]:
        parser.error(f"profile {label}: {'; '.join(errors)}")
    if not os.path.isdir(args.in_dir):
        parser.error(f"IN_DIR {args.in_dir} is not a folder")
    if is_within(Path(args.out_dir).resolve(), Path(args.in_dir).resolve()):
        parser.error("OUT_DIR may not be IN_DIR or inside it")

    files = [entry for entry in walk(args.in_dir)[0] if entry.regular]
    with (LocalCluster(processes=True, n_workers=args.workers, threads_per_worker=1, dashboard_address=None)
          as cluster, Client(cluster) as client):
        # The context (its settings and the profile's text) goes to each worker once.
        shipped = client.scatter(context, broadcast=True)
        futures = client.map(deid_file, [f.rel for f in files], [f.path for f in files],
                             context=shipped, out_dir=args.out_dir, mode=file_mode())
        results = client.gather(futures)  # in input order

    written = sum(status == "written" for _, status, _ in results)
    skipped = Counter(message for _, status, message in results if status == "skipped")
    failed = [(rel, message) for rel, status, message in results if status == "failed"]
    for rel, message in failed:
        print(f"{os.path.join(args.in_dir, rel)}: {message}", file=sys.stderr)
    reasons = ", ".join(f"{reason}: {n}" for reason, n in sorted(skipped.items()))
    print(f"written: {written} files into {args.out_dir}")
    print(f"skipped: {skipped.total()}" + (f" ({reasons})" if reasons else ""))
    print(f"failed: {len(failed)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
