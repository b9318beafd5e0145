# make demo: set everything up and run the main job.  make test: set up and run every test.
PYTHON ?= python3
BUILD ?= build/release
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)
GEN ?= $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all deps build demo test test-core test-python sanitize bench install clean

all: build

deps:
	PYTHON=$(PYTHON) bash tools/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Release \
	  -DPython_EXECUTABLE="$$($(PYTHON) -c 'import sys; print(sys.executable)')" \
	  -Dpybind11_DIR="$$($(PYTHON) -m pybind11 --cmakedir)"

# CMap data for lumbrake's CMapDB, converted from poppler-data's Adobe CMaps (not kept in git).
CMAP_STAMP := python/lumbrake/cmap/.generated
$(CMAP_STAMP): tools/gen_cmap_data.py
	$(PYTHON) tools/gen_cmap_data.py /usr/share/poppler/cMap python/lumbrake/cmap
	touch $@

build: deps $(BUILD)/CMakeCache.txt $(CMAP_STAMP)
	cmake --build $(BUILD) -j $(JOBS)

# The demo runs the module alone: only it (with the core library it links) is built, not the test
# programs and benchmarks; the CMap data come along so that lumbrake's CMapDB works beside it.
demo: deps $(BUILD)/CMakeCache.txt $(CMAP_STAMP)
	cmake --build $(BUILD) -j $(JOBS) --target _kestune
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) tools/demo.py

test-core: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-python: build
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) -m pytest -q -p no:cacheprovider tests/python

test: test-core test-python

sanitize: deps
	cmake -S . -B $(ASAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTUNE_SANITIZE=ON \
	  -DKESTUNE_BUILD_MODULE=OFF
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: build
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/run.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/python_bench.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/words_tables_bench.py

# Builds and installs the module and the lumbrake package into the current interpreter.
install: deps
	PIP_BREAK_SYSTEM_PACKAGES=1 $(PYTHON) -m pip install --no-build-isolation .

clean:
	rm -rf build
