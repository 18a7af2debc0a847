# A thin layer over CMakePresets.json: `make run` and `make test` on a fresh clone, and the
# targets the README names. Each preset builds in build/<preset>.
WERROR ?= OFF
PREFIX ?= /usr/local
WINE ?= /usr/lib/wine/wine64
WINESERVER ?= /usr/lib/wine/wineserver64
# wine in the Windows build's own prefix (its toolchain file uses the same), quiet.
WINE_ENV = WINEPREFIX=$(CURDIR)/build/mingw/wine-prefix WINEDEBUG=-all

export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)
export CTEST_PARALLEL_LEVEL ?= $(CMAKE_BUILD_PARALLEL_LEVEL)

CROSS_N ?=
CROSS_SEED ?=
FUZZ_SECONDS ?= 60

configure = cmake --preset $(1) -DGAS_WERROR=$(WERROR)
build = $(call configure,$(1)) && cmake --build --preset $(1)
# The steps of the workflow preset of that name, with WERROR passed to its configure step.
workflow = $(call build,$(1)) && ctest --preset $(1)
# Runs $(1) with one wine server kept for it (or the one already running): each start is then
# quick and leaves nothing behind. wineboot first, so that wine's services do not start
# inside a test's run and hold its pipes.
with_wine = mkdir -p build/mingw/wine-prefix && export $(WINE_ENV) && \
  { $(WINESERVER) -p60 </dev/null >/dev/null 2>&1 || true; } && \
  $(WINE) wineboot --init </dev/null >build/mingw/wineboot.log 2>&1 && \
  { $(1); }; status=$$?; $(WINESERVER) -k; exit $$status

.PHONY: all run install test sanitize cross-test libcxx-test mingw-test cross-check fuzz \
        package bench bench-build bench-check clean

# Build the optimised program (build/release/gas); nothing is started.
all:
	$(call build,release)

# Build it, then start the dialogue on this terminal.
run:
	@{ $(call build,release); } >/dev/null
	@./build/release/gas

# bin/gas, share/man/man1/gas.1.gz and share/doc/gas/ under $(DESTDIR)$(PREFIX).
install: all
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Build the program and its tests, then run every test.
test:
	$(call workflow,test)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(call workflow,sanitize)

# The same tests on the other toolchains: clang++ with libc++ (macOS's library), and
# MinGW-w64 (Windows), whose gas.exe runs the end-to-end table under wine.
cross-test: libcxx-test mingw-test

libcxx-test:
	$(call workflow,libcxx)

# The end-to-end table is driven from Linux, by the libc++ build's dialogue_test.
mingw-test: libcxx-test
	$(call build,mingw)
	$(call with_wine,ctest --preset mingw && GAS_UNDER_TEST=$(CURDIR)/build/mingw/gas.exe \
	  GAS_LAUNCHER=$(WINE) build/libcxx/tests/dialogue_test)

# Generated dialogues through the g++, libc++ and MinGW-w64 builds, which must agree.
cross-check:
	$(call build,test)
	$(call build,libcxx) --target gas
	$(call build,mingw) --target gas
	$(call with_wine,build/test/tests/cross_check $(if $(CROSS_N),--count $(CROSS_N)) \
	  $(if $(CROSS_SEED),--seed $(CROSS_SEED)) gcc=build/test/gas libcxx=build/libcxx/gas \
	  mingw=build/mingw/gas.exe@$(WINE))

# Coverage-guided fuzzing of gas (AFL++, ASan, UBSan) for FUZZ_SECONDS, seeded with the
# inputs of the end-to-end table.
fuzz:
	$(call build,test)
	$(call build,fuzz)
	FUZZ_SECONDS=$(FUZZ_SECONDS) fuzz/run

# build/packages: the Debian package, the Windows zip and the source archive. cpack gives
# the .deb's members the mode of its own files, hence the umask.
package:
	umask 022 && cmake --workflow --preset package --fresh
	umask 022 && cmake --workflow --preset package-win64 --fresh

# The benchmarks: the look-up (Google Benchmark) and the batch figures against their targets;
# bench-check, as CI runs it, only the figures that do not depend on the machine.
BATCH = bench/batch build/bench/gas build/bench/bench/gas_stdio_sync

bench-build:
	$(call build,bench)

bench: bench-build
	build/bench/bench/lookup_bench
	$(BATCH)

bench-check: bench-build
	$(BATCH) --no-wall-time

clean:
	rm -rf build
