# The two commands of the README:
#   make demo   set up, build and print the headers of the sample files
#   make test   set up, build and run every test (GoogleTest through CTest, and pytest)
PYTHON ?= python3
BUILD ?= build/dev
JOBS ?= $(shell nproc)

.PHONY: bootstrap build demo test bench clean

bootstrap:
	bash scripts/bootstrap.sh

build: bootstrap
	cmake -S . -B $(BUILD) -G Ninja -DKIV_BUILD_TESTS=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON))
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	PYTHONPATH=$(BUILD) $(PYTHON) examples/demo.py samples

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	PYTHONPATH=$(BUILD) $(PYTHON) bench/bench_parse_header.py

clean:
	rm -rf build
