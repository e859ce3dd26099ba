"""Files on disk for the command line: walking a tree, telling DICOM files,
writing outputs atomically, folder names from header values, profiles."""

from __future__ import annotations

import contextlib
import os
import stat
import tempfile
from dataclasses import dataclass
from pathlib import Path

from kiv_file_rs import dcm

BUNDLED_PROFILES = Path(__file__).resolve().parent / "profiles"


class UserError(Exception):
    """A problem with what the user asked for: shown as one line, no traceback."""


def shown(path: str | os.PathLike) -> str:
    """A path as text that can always be printed (undecodable bytes escaped)."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


@dataclass(frozen=True)
class Entry:
    rel: str            # relative to the walked folder, "/"-separated
    path: str           # the folder as given joined with rel
    regular: bool       # a regular file (a link to one counts)
    linked_folder: bool = False  # a link to a folder, not walked into


def walk(root: str) -> tuple[list[Entry], list[tuple[str, str]]]:
    """Every file below `root`, sorted by relative path, without descending
    into linked folders; and the folders that could not be listed."""
    entries: list[Entry] = []
    errors: list[tuple[str, str]] = []

    def on_error(error: OSError) -> None:
        errors.append((error.filename or root, error.strerror or str(error)))

    for folder, dirs, names in os.walk(root, onerror=on_error, followlinks=False):
        dirs.sort()
        for name in dirs:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                entries.append(Entry(os.path.relpath(path, root).replace(os.sep, "/"), path, False, True))
        for name in names:
            path = os.path.join(folder, name)
            try:
                regular = stat.S_ISREG(os.stat(path).st_mode)
            except OSError:  # a dangling link
                regular = False
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            entries.append(Entry(rel, path, regular))
    entries.sort(key=lambda e: e.rel.split("/"))
    return entries, errors


def is_dicom(path: str) -> bool:
    """DICOM by name, else by the preamble and "DICM"; OSError when unreadable."""
    return dcm.Context.is_dcm_filename(os.path.basename(path)) or dcm.is_dicom_part10(path)


def file_mode() -> int:
    """The mode a new file gets from the umask, as open() would give it."""
    mask = os.umask(0o022)
    os.umask(mask)
    return 0o666 & ~mask


def write_atomic(target: Path, data: bytes, mode: int, durable: bool = False) -> None:
    """Writes `data` to a temporary file beside `target`, then renames it over
    `target`: readers see the old file or the whole new one, never a part.
    `durable` also waits for the disk (as cp and rsync, outputs do not: an
    fsync per file would double the time of a large run)."""
    fd, tmp = tempfile.mkstemp(dir=target.parent, prefix=".kiv-file-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            if durable:
                out.flush()
                os.fsync(out.fileno())
        os.chmod(tmp, mode)
        os.replace(tmp, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(tmp)
        raise


def is_within(path: Path, folder: Path) -> bool:
    """Whether resolved `path` is `folder` or below it (both resolved)."""
    return path == folder or folder in path.parents


NAME_BYTES = 200  # below every common file system's 255


def folder_name(value: str | None, fallback: str) -> str:
    """A header value as one folder name: no separators or control
    characters, never "." or "..", never empty."""
    text = "".join("_" if ch in "/\\" or not ch.isprintable() else ch for ch in value or "").strip()
    encoded = text.encode("utf-8", "surrogatepass")
    if len(encoded) > NAME_BYTES:
        text = encoded[:NAME_BYTES].decode("utf-8", "ignore").rstrip()
    if not text or set(text) == {"."}:
        return fallback
    return text


def bundled_profiles() -> list[str]:
    return sorted(p.stem for p in BUNDLED_PROFILES.glob("*.yaml"))


def read_profile(name_or_path: str) -> tuple[str, str]:
    """The YAML text of a profile file, or of a bundled profile by name (when no
    such file exists), and how to name it in messages."""
    path = Path(name_or_path)
    if not path.exists() and name_or_path in bundled_profiles():
        path = BUNDLED_PROFILES / f"{name_or_path}.yaml"
        label = f"{name_or_path} ({path})"
    else:
        label = shown(name_or_path)
    try:
        return path.read_text(encoding="utf-8"), label
    except FileNotFoundError:
        raise UserError(f"no profile file {label!s}, and no bundled profile of that name "
                        f"(bundled: {', '.join(bundled_profiles())})") from None
    except UnicodeDecodeError as error:
        raise UserError(f"profile {label}: not UTF-8 text ({error.reason} at byte {error.start})") from None
    except OSError as error:
        raise UserError(f"cannot read profile {label}: {error.strerror}") from None
