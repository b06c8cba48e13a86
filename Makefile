# Convenience targets over CMake. `make demo` compiles a sample program and
# runs the compiled file; `make test` builds and runs every test.
#
# TCL=9 builds and tests against Tcl 9.0.4 instead of Debian's 8.6: the
# first time, tools/build-tcl9.sh builds it into a cache outside the tree;
# the build tree is then build-tcl9, and the tests find its tclsh first.
TCL ?=
CMAKE_FLAGS ?=
ifeq ($(TCL),9)
BUILD ?= build-tcl9
TCL_PREPARE = tools/build-tcl9.sh
override CMAKE_FLAGS += -DTCL_CONFIG_DIR=$(CURDIR)/.cache/tcl9/lib
TEST_PATH = PATH=$(CURDIR)/.cache/tcl9/bin:$$PATH
else ifneq ($(TCL),)
$(error TCL=$(TCL): use TCL=9 for Tcl 9.0, or leave it out for 8.6)
endif
BUILD ?= build
PREFIX ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all configure build test demo install uninstall clean bench

all: build

configure:
	$(TCL_PREPARE)
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j$(JOBS)

test: build
	$(TEST_PATH) ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

demo: build
	TCLLIBPATH=$(abspath $(BUILD))/lib tclsh examples/demo/run.tcl

# `make install PREFIX=/opt/tcl` installs under another prefix; by default the
# packages go to Tcl's own package directory (see cmake/PendraxInstall.cmake).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(abspath $(PREFIX)))

uninstall:
	cmake --build $(BUILD) --target uninstall

# `make bench` builds a Release tree of its own and runs every benchmark
# (bench/compare.tcl), printing a table; BENCH_FLAGS=-quick for a short run.
BENCH_BUILD ?= build-bench
bench:
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	tclsh bench/compare.tcl -build $(abspath $(BENCH_BUILD)) $(BENCH_FLAGS)

clean:
	rm -rf $(BUILD)
