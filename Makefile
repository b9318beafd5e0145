# make demo: set everything up and run the main job.  make test: set up and run every test.
PYTHON ?= python3
BUILD ?= build/release
ASAN_BUILD ?= build/asan
JOBS ?= $(shell nproc)
GEN ?= $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
# WERROR=ON turns compiler warnings into errors (CI builds so: a new warning fails the run).
WERROR ?= OFF

.PHONY: all deps deps-test deps-bench build demo test test-core test-python sanitize-build sanitize fuzz bench install clean

all: build

# What each use installs (tools/install-deps.sh, skipping what is present): `deps` what building the
# module needs and nothing else; `deps-test` adds what the tests and fixture scripts need;
# `deps-bench` adds the benchmark peers.
deps:
	PYTHON=$(PYTHON) bash tools/install-deps.sh build

deps-test:
	PYTHON=$(PYTHON) bash tools/install-deps.sh test

deps-bench:
	PYTHON=$(PYTHON) bash tools/install-deps.sh bench

CONFIGURE = cmake -S . -B $(BUILD) $(GEN) -DCMAKE_BUILD_TYPE=Release -DKESTUNE_WERROR=$(WERROR) \
	  -DPython_EXECUTABLE="$$($(PYTHON) -c 'import sys; print(sys.executable)')" \
	  -Dpybind11_DIR="$$($(PYTHON) -m pybind11 --cmakedir)"

# A first configure for the demo leaves the core test programs out (GoogleTest is a test need);
# `make build` configures them in.
$(BUILD)/CMakeCache.txt:
	$(CONFIGURE) -DKESTUNE_BUILD_TESTS=OFF

# CMap data for lumbrake's CMapDB, converted from poppler-data's Adobe CMaps (not kept in git).
CMAP_STAMP := python/lumbrake/cmap/.generated
$(CMAP_STAMP): tools/gen_cmap_data.py
	$(PYTHON) tools/gen_cmap_data.py /usr/share/poppler/cMap python/lumbrake/cmap
	touch $@

# Everything: the module, the core test programs (GoogleTest) and the benchmark drivers.
build: deps-test $(CMAP_STAMP)
	$(CONFIGURE) -DKESTUNE_BUILD_TESTS=ON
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

# The core and its tests built with AddressSanitizer and UndefinedBehaviorSanitizer, and their run.
sanitize-build: deps-test
	cmake -S . -B $(ASAN_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTUNE_SANITIZE=ON \
	  -DKESTUNE_BUILD_MODULE=OFF -DKESTUNE_WERROR=$(WERROR)
	cmake --build $(ASAN_BUILD) -j $(JOBS)

sanitize: sanitize-build
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# libFuzzer runs of every target in tests/fuzz, FUZZ_SECONDS each, with clang (FUZZ_CXX) and its
# sanitizers, reports symbolized by the llvm-symbolizer of that clang. New inputs go to
# $(FUZZ_BUILD)/corpus/<target>; the seeds and saved crashers are read only. Save a crasher
# (crash-*, timeout-*, oom-* in $(FUZZ_BUILD)) into tests/fuzz/corpus/crashers. Of the saved
# crashers only those named in tests/fuzz/corpus/crasher_seeds.txt (quick to run) seed the document
# and object-parser runs: a bomb (seconds a run) seeded would slow the whole run to a crawl.
FUZZ_BUILD ?= build/fuzz
FUZZ_CXX ?= clang++-19
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst tests/fuzz/%.cpp,%,$(wildcard tests/fuzz/fuzz_*.cpp))
fuzz:
	PYTHON=$(PYTHON) bash tools/install-deps.sh fuzz
	cmake -S . -B $(FUZZ_BUILD) $(GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DKESTUNE_FUZZ=ON -DKESTUNE_BUILD_MODULE=OFF -DKESTUNE_BUILD_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS)
	set -e; rm -rf $(FUZZ_BUILD)/seeds; mkdir -p $(FUZZ_BUILD)/seeds/crashers; \
	for f in $$(sed 's/#.*//' tests/fuzz/corpus/crasher_seeds.txt); do \
	  cp tests/fuzz/corpus/crashers/$$f $(FUZZ_BUILD)/seeds/crashers/; \
	done; \
	sym=$$($(FUZZ_CXX) -print-prog-name=llvm-symbolizer); \
	case $$sym in /*) sym="ASAN_SYMBOLIZER_PATH=$$sym UBSAN_SYMBOLIZER_PATH=$$sym";; \
	  *) echo "no llvm-symbolizer beside $(FUZZ_CXX): reports may stay unsymbolized"; sym=;; esac; \
	for t in $(FUZZ_TARGETS); do \
	  seeds=$(CURDIR)/tests/fuzz/corpus/$${t#fuzz_}; \
	  [ $$t = fuzz_document ] && seeds="$(CURDIR)/tests/fixtures seeds/crashers"; \
	  [ $$t = fuzz_object_parser ] && seeds="$$seeds seeds/crashers"; \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; echo "== $$t"; \
	  (cd $(FUZZ_BUILD) && env $$sym ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ./$$t \
	    -max_total_time=$(FUZZ_SECONDS) -timeout=120 -rss_limit_mb=4096 -malloc_limit_mb=4096 -print_final_stats=1 \
	    corpus/$$t $$seeds); \
	done

bench: deps-bench build
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/run.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/python_bench.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/words_tables_bench.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/table_grid_bench.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/pipe_read_bench.py
	KESTUNE_BUILD_DIR=$(BUILD) $(PYTHON) bench/forms_bench.py

# Builds and installs the module and the lumbrake package (with its CMap data) into the interpreter
# $(PYTHON), with what building them needs and nothing else (no test or benchmark tools).
install: deps
	PIP_BREAK_SYSTEM_PACKAGES=1 CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PYTHON) -m pip install --no-build-isolation .

clean:
	rm -rf build
