"""Print the flat header of every DICOM file in a directory.

    PYTHONPATH=build/dev python examples/demo.py samples
"""

import sys
from pathlib import Path

import kiv_file_rs.dcm


def main(directory: Path) -> None:
    for path in sorted(directory.glob("*.dcm")):
        print(path.name)
        try:
            header = kiv_file_rs.dcm.parse_header(path.read_bytes())
        except ValueError as error:  # unreadable input; carry on with the next file
            print(f"  error: {error}")
            continue
        for key in sorted(header):
            print(f"  {key}: {header[key]}")


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "samples"))
