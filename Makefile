# The two commands of the README, on a fresh Debian machine:
#   make demo   set up, build and de-identify the sample files with kiv-file
#   make test   set up, build and run every test under every supported Python
# Set-up goes into a project virtual environment made from $(PYTHON); the
# interpreter itself is never installed into.
PYTHON ?= python3
VENV ?= .venv
BUILD ?= build/dev
JOBS ?= $(shell nproc)
export PYTHON VENV BUILD JOBS

PY := $(VENV)/bin/python

.PHONY: bootstrap build demo test bench wheel sanitize fuzz clean

bootstrap:
	bash scripts/bootstrap.sh $(PYTHON) $(VENV)

build: bootstrap
	bash scripts/build.sh $(PY) $(BUILD) --tests

# kiv-file on samples/ with the bundled basic profile, into a new temporary
# folder (kept, for a look): its summary, then the report's first rows.
demo: build
	@out=$$(mktemp -d) && \
	PYTHONPATH=$(BUILD) $(PY) -m kiv_file_rs deid --profile basic samples/ "$$out" --report "$$out/report.csv" && \
	echo && echo "$$out/report.csv, first rows:" && head -n 6 "$$out/report.csv"

test:
	bash scripts/test.sh

# The peers of bench/requirements.txt go into the environment first; one that
# does not install is reported as skipped by the benchmarks that time it.
bench: build
	$(PY) -m pip install -q --disable-pip-version-check -r bench/requirements.txt || \
	  echo "bench: bench/requirements.txt did not install; the peers missing are skipped"
	for b in bench/bench_*.py; do PYTHONPATH=$(BUILD) $(PY) $$b || exit 1; done

# A self-contained manylinux wheel in dist/, checked (see scripts/wheel.sh).
wheel: bootstrap
	bash scripts/wheel.sh $(PY)

# Every test again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: bootstrap
	bash scripts/sanitize.sh $(PY)

# Each libFuzzer target of fuzz/ for FUZZ_SECONDS, built with clang into
# build/fuzz; fails on any crash, leak, hang or memory blow-up.
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf build dist
