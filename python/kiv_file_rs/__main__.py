"""`python -m kiv_file_rs`: the kiv-file command."""

import sys

from kiv_file_rs.cli import main

if __name__ == "__main__":
    sys.exit(main())
