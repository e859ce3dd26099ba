"""Header-only reading of files on disk, checked against files written by pydicom."""

import errno
import os
import pathlib
import struct

import pytest
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

from conftest import bare_bytes, dataset, part10_bytes
from kiv_file_rs.dcm import is_dicom_part10, parse_header, read_until_pixels

NOT_DICOM = ("File does not appear to be valid DICOM format "
             "(missing DICM prefix and invalid tag structure)")


def image(pixel_bytes: int = 2 * 1024 * 1024) -> Dataset:
    ds = dataset(SOPInstanceUID="1.2.3.4.5", Modality="MR", PatientName="DOE^JANE",
                 PatientID="PID1", SeriesNumber=3, Rows=1024, Columns=1024, BitsAllocated=16)
    ds.PixelData = bytes(range(256)) * (pixel_bytes // 256)
    ds["PixelData"].VR = "OW"
    return ds


def without(ds: Dataset, first_dropped: int) -> Dataset:
    """`ds` keeping only the elements whose tag is below `first_dropped`."""
    out = Dataset()
    for elem in ds:
        if elem.tag < first_dropped:
            out.add(elem)
    return out


def write(tmp_path: pathlib.Path, data: bytes, name: str = "file.dcm") -> str:
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


@pytest.mark.parametrize("ts", [ExplicitVRLittleEndian, ImplicitVRLittleEndian])
def test_returns_the_bytes_before_pixel_data(tmp_path, ts):
    ds = image()
    data = part10_bytes(ds, ts)
    header = read_until_pixels(write(tmp_path, data))
    assert header == part10_bytes(without(ds, 0x7FE00010), ts)
    assert data.startswith(header) and len(data) - len(header) > 2 * 1024 * 1024
    assert parse_header(header) == parse_header(data) == {
        "PatientName": "DOE^JANE", "PatientID": "PID1", "SeriesNumber": 3, "Rows": 1024, "Columns": 1024}


def test_pixel_data_inside_a_sequence_does_not_stop(tmp_path):
    ds = image(4096)
    icon = Dataset()
    icon.Rows = icon.Columns = 8
    icon.PixelData = bytes(128)
    icon["PixelData"].VR = "OB"
    ds.IconImageSequence = Sequence([icon])  # (0088,0200), written with undefined lengths
    data = part10_bytes(ds)
    header = read_until_pixels(write(tmp_path, data))
    assert header == part10_bytes(without(ds, 0x7FE00010))
    assert b"\xe0\x7f\x10\x00OB" in header


@pytest.mark.parametrize("stop_tags", [[(0x0008, 0x0018)], ((0x0008, 0x0018), (0x7FE0, 0x0010)),
                                       [(0x0020, 0x0011), (0x0008, 0x0018)]])
def test_caller_stop_tags(tmp_path, stop_tags):
    ds = image(4096)
    header = read_until_pixels(write(tmp_path, part10_bytes(ds)), stop_tags=stop_tags)
    assert header == part10_bytes(without(ds, 0x00080018))
    assert parse_header(header) == {}


def test_stop_tags_by_keyword_and_none(tmp_path):
    ds = image(4096)
    path = write(tmp_path, part10_bytes(ds))
    expected = part10_bytes(without(ds, 0x7FE00010))
    assert read_until_pixels(path=path, stop_tags=None) == expected
    assert read_until_pixels(path, []) == expected


def test_private_stop_tag_is_always_in_the_set(tmp_path):
    ds = image(4096)
    ds.add_new(0x00671018, "LO", "STOP")
    header = read_until_pixels(write(tmp_path, part10_bytes(ds)))
    assert header == part10_bytes(without(ds, 0x00671018))


def test_file_without_pixel_data_comes_back_whole(tmp_path):
    data = part10_bytes(dataset(PatientName="DOE^JANE", PatientID="PID1"))
    assert read_until_pixels(write(tmp_path, data)) == data


def test_bare_explicit_data_set_is_cut_at_pixel_data(tmp_path):
    ds = image(4096)
    ds.InstitutionName = "St. Example General Hospital, Radiology"  # past the 132 bytes a reader wants
    data = bare_bytes(ds, implicit=False)
    header = read_until_pixels(write(tmp_path, data))
    assert header == bare_bytes(without(ds, 0x7FE00010), implicit=False)
    assert parse_header(header)["PatientName"] == "DOE^JANE"


def test_no_stop_tag_within_the_limit(tmp_path):
    # A sparse 60 MB file whose one long value claims almost 4 GiB.
    path = tmp_path / "huge.dcm"
    with open(path, "wb") as f:
        f.write(part10_bytes(dataset(PatientName="DOE")))
        f.write(struct.pack("<HH2s2xI", 0x0029, 0x1010, b"OB", 0xFFFFFFF0))
        f.truncate(60_000_000)
    with pytest.raises(RuntimeError) as err:
        read_until_pixels(str(path))
    assert str(err.value) == (
        "Could not find stop tags within max_size limit of 50000000 bytes. Consider increasing "
        "max_size or checking if this is a valid DICOM file.")


def held_by_this_process(directory) -> list[str]:
    """Files of `directory` that this process holds open or mapped."""
    prefix = str(directory) + os.sep
    held = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            held.append(os.readlink(f"/proc/self/fd/{fd}"))
        except FileNotFoundError:  # the descriptor listdir itself used
            pass
    with open("/proc/self/maps") as maps:
        held += [line.split(maxsplit=5)[-1].strip() for line in maps if len(line.split()) == 6]
    return [name for name in held if name.startswith(prefix)]


def test_files_are_neither_open_nor_mapped_afterwards(tmp_path):
    ds = image(8192)
    whole = part10_bytes(dataset(PatientName="DOE"))
    big = image(8192)
    # A header past the first look at the file is read from a mapping.
    big.ImageComments = big.AdditionalPatientHistory = "x" * 10_000
    cases = [
        ("header.dcm", part10_bytes(ds), part10_bytes(without(ds, 0x7FE00010))),
        ("big.dcm", part10_bytes(big), part10_bytes(without(big, 0x7FE00010))),
        ("whole.dcm", whole, whole),
        ("text.dcm", b"x" * 1000, RuntimeError),
        ("empty.dcm", b"", RuntimeError),
    ]
    for name, data, expected in cases:
        path = write(tmp_path, data, name)
        if expected is RuntimeError:
            with pytest.raises(RuntimeError):
                read_until_pixels(path)
        else:
            assert read_until_pixels(path) == expected
    assert held_by_this_process(tmp_path) == []


def test_special_files_are_read(tmp_path):
    # Neither can be mapped: /dev/null reads as empty, a pipe cannot seek.
    with pytest.raises(RuntimeError, match=f"^{NOT_DICOM[:30]}"):
        read_until_pixels("/dev/null")
    read_end, write_end = os.pipe()
    try:
        os.write(write_end, part10_bytes(image(4096))[:512])
        with pytest.raises(RuntimeError, match=r"^Failed to seek to start: Illegal seek"):
            read_until_pixels(f"/proc/self/fd/{read_end}")
    finally:
        os.close(read_end)
        os.close(write_end)


@pytest.mark.parametrize("content", [b"", b"hello, world", b"\x89PNG\r\n\x1a\n" + bytes(300)])
def test_not_dicom_is_a_runtime_error(tmp_path, content):
    with pytest.raises(RuntimeError) as err:
        read_until_pixels(write(tmp_path, content))
    assert str(err.value) == NOT_DICOM


@pytest.mark.parametrize("name, kind, code", [
    ("missing.dcm", FileNotFoundError, errno.ENOENT),
    ("", IsADirectoryError, errno.EISDIR),
])
@pytest.mark.parametrize("read", [read_until_pixels, is_dicom_part10])
def test_open_failures_are_the_os_errors_that_fit(tmp_path, read, name, kind, code):
    path = str(tmp_path / name) if name else str(tmp_path)
    with pytest.raises(kind) as err:
        read(path)
    # Python's own form: "[Errno 2] Could not open file: ...: 'path'".
    assert isinstance(err.value, IOError)
    assert (err.value.errno, err.value.filename) == (code, path)
    assert err.value.strerror == f"Could not open file: {os.strerror(code)} (os error {code})"
    assert err.value.strerror in str(err.value)


def test_a_path_no_file_can_have_is_a_plain_io_error():
    with pytest.raises(IOError, match="^Could not open file: path contains a NUL byte$") as err:
        read_until_pixels("a\0b.dcm")
    assert type(err.value) is OSError and err.value.errno is None


@pytest.mark.parametrize(
    "kwargs, needle",
    [
        ({"stop_tags": "x"}, "a string cannot be taken as a list"),
        ({"stop_tags": [(1, 70000)]}, "stop_tags"),
        ({"stop_tags": [(-1, 0)]}, "stop_tags"),
        ({"stop_tags": [(1,)]}, "stop_tags"),
        ({"stop_tags": [[0x0008, 0x0018]]}, "stop_tags"),
        ({"stop_tags": [("8", "18")]}, "stop_tags"),
        ({"stop_tags": 8}, "stop_tags"),
        ({"path": b"file.dcm"}, "path"),
        ({"path": pathlib.Path("file.dcm")}, "path"),
    ],
)
def test_argument_types(tmp_path, kwargs, needle):
    kwargs.setdefault("path", write(tmp_path, part10_bytes(image(4096))))
    with pytest.raises(TypeError, match=needle):
        read_until_pixels(**kwargs)


def test_is_dicom_part10(tmp_path):
    assert is_dicom_part10(write(tmp_path, part10_bytes(image(4096)), "a.dcm")) is True
    assert is_dicom_part10(write(tmp_path, bytes(100), "b.dcm")) is False
    assert is_dicom_part10(write(tmp_path, bare_bytes(image(4096)), "c.dcm")) is False
    assert is_dicom_part10(write(tmp_path, bytes(128) + b"DICM", "d.dcm")) is False
    with pytest.raises(TypeError):
        is_dicom_part10(pathlib.Path(tmp_path / "a.dcm"))


# Run in a child process, so that a read that blocks for good fails the test
# instead of hanging it.
FIFO_FED_BY_A_THREAD = r'''
import os, sys, threading
from kiv_file_rs.dcm import is_dicom_part10, read_until_pixels
fifo, data = sys.argv[1], open(sys.argv[2], "rb").read()
for read in (read_until_pixels, is_dicom_part10):
    def feed():
        with open(fifo, "wb") as f:
            f.write(data)
    writer = threading.Thread(target=feed)
    writer.start()
    try:
        print(type(read(fifo)).__name__)
    except (OSError, RuntimeError) as error:   # a FIFO cannot seek; it must not hang
        print(type(error).__name__)
    writer.join()
'''

CTRL_C_DURING_AN_OPEN = r'''
import os, signal, sys, threading, time
from kiv_file_rs.dcm import read_until_pixels
fifo = sys.argv[1]
# A shell that started the tests in the background left Ctrl-C ignored, and
# Python keeps it so; this child wants Python's own handler.
signal.signal(signal.SIGINT, signal.default_int_handler)
# No writer ever comes: opening the FIFO blocks until Ctrl-C. Ctrl-C comes
# again every half second, so that a busy machine cannot have it arrive
# before the open starts and be missed.
def press():
    for _ in range(100):
        time.sleep(0.5)
        os.kill(os.getpid(), signal.SIGINT)
threading.Thread(target=press, daemon=True).start()
try:
    read_until_pixels(fifo)
except KeyboardInterrupt:
    print("KeyboardInterrupt", flush=True)
    os._exit(0)
'''


def run_child(script: str, *args: str) -> str:
    import subprocess
    import sys

    import kiv_file_rs

    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(kiv_file_rs.__file__)))  # the folder that holds the package
    run = subprocess.run([sys.executable, "-c", script, *args], env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_a_fifo_fed_by_another_thread_does_not_deadlock(tmp_path):
    fifo = tmp_path / "upload.fifo"
    os.mkfifo(fifo)
    data = write(tmp_path, part10_bytes(image(4096)), "a.dcm")
    # A FIFO cannot seek back, so both end in their read errors; what matters
    # is that they end.
    assert run_child(FIFO_FED_BY_A_THREAD, str(fifo), data).split() == ["RuntimeError", "OSError"]


def test_ctrl_c_stops_a_blocked_open(tmp_path):
    fifo = tmp_path / "slow.fifo"
    os.mkfifo(fifo)
    assert run_child(CTRL_C_DURING_AN_OPEN, str(fifo)).split() == ["KeyboardInterrupt"]
