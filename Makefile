# A thin layer over CMakePresets.json: `make run` and `make test` on a fresh clone, and the
# targets HACKING.md names. Each preset builds in build/<preset>; GAS_WERROR=ON in the
# environment makes warnings errors in every preset.
PREFIX ?= /usr/local

export CMAKE_BUILD_PARALLEL_LEVEL ?= $(shell nproc 2>/dev/null || echo 2)
# Tests at a time: a test preset's own execution.jobs outweighs the environment, so make gives
# the machine's level on the command line.
CTEST_PARALLEL_LEVEL ?= $(CMAKE_BUILD_PARALLEL_LEVEL)
ctest = ctest --preset $(1) --parallel $(CTEST_PARALLEL_LEVEL)
export GAS_WERROR
# wine, for the Windows build's tests: a prefix of the build's own, quiet.
export WINEPREFIX ?= $(CURDIR)/build/wine-prefix
export WINEDEBUG ?= -all

# The LLVM of the distribution's clang, whose packages the lists below name: 14 on Debian 12 and
# Ubuntu 22.04; `make LLVM_VERSION=n` on another release. The libc++ toolchain
# (cmake/clang-libcxx.cmake) and tests/coverage take it from the environment.
export LLVM_VERSION ?= 14

# The Debian packages each target needs (`make deps` lists them); test's are everyone's.
deps_test = g++ cmake make libgtest-dev libgmock-dev man-db python3-jsonschema libcli11-dev \
            nlohmann-json3-dev valgrind jq chromium wine64 g++-mingw-w64-x86-64-posix libc6-dev
deps_format-check = clang-format
deps_sanitize = clang libclang-rt-$(LLVM_VERSION)-dev
deps_libcxx-test = clang-$(LLVM_VERSION) libc++-$(LLVM_VERSION)-dev libc++abi-$(LLVM_VERSION)-dev \
                   googletest
deps_mingw-test = googletest g++-mingw-w64-x86-64-posix wine64
deps_cross-check = $(sort $(deps_libcxx-test) $(deps_sanitize) $(deps_mingw-test))
deps_cxx20 = $(sort $(deps_libcxx-test) $(deps_mingw-test))
deps_fuzz = afl++ clang libclang-rt-$(LLVM_VERSION)-dev
deps_tidy = clang clang-tidy g++-mingw-w64-x86-64-posix libbenchmark-dev
deps_coverage = clang libclang-rt-$(LLVM_VERSION)-dev llvm-$(LLVM_VERSION) jq
deps_install = pandoc libcli11-dev nlohmann-json3-dev
deps_package = dpkg-dev file gzip tar git g++-mingw-w64-x86-64-posix lintian devscripts unzip \
               pandoc libcli11-dev nlohmann-json3-dev libc6-dev
deps_release-check = $(deps_package)
deps_bench-check = libbenchmark-dev strace valgrind time wine64 g++-mingw-w64-x86-64-posix \
                   googletest libcli11-dev nlohmann-json3-dev
deps_bench = $(deps_bench-check) hyperfine
DEPS_TARGETS = test install format-check sanitize libcxx-test mingw-test cross-check cxx20 fuzz \
               tidy coverage package release-check bench-check bench

configure = cmake --preset $(1)
build = $(call configure,$(1)) && cmake --build --preset $(1)
check = $(call build,$(1)) && $(call ctest,$(1))
# A configure from scratch, for builds that must not inherit an earlier cache.
fresh = rm -rf build/$(1)/CMakeCache.txt build/$(1)/CMakeFiles && $(call build,$(1))
# The wine and wine server the Windows build found.
wine = $$(sed -n 's/^GAS_WINE:FILEPATH=//p' build/mingw/CMakeCache.txt)
wineserver = $$(sed -n 's/^GAS_WINESERVER:FILEPATH=//p' build/mingw/CMakeCache.txt)
# Runs $(1) with one wine server kept for it: each start is then quick and leaves nothing
# behind. wineboot first, so that wine's services do not start inside a test and hold its pipes.
with_wine = mkdir -p $(WINEPREFIX) && { $(wineserver) -p60 </dev/null >/dev/null 2>&1 || true; } && \
  $(wine) wineboot --init </dev/null >build/wineboot.log 2>&1 && \
  { $(1); }; status=$$?; $(wineserver) -k; exit $$status
SOURCES = src/*.h src/*.cpp verifica/*.h verifica/*.cpp tests/*.h tests/*.cpp \
          tests/students/checker*.h tests/students/checker*.cpp bench/*.cpp

.PHONY: all run install test format-check sanitize cross-test libcxx-test mingw-test cross-check \
        cxx20 fuzz tidy coverage package release-check bench bench-build bench-check deps clean

# Build the optimised program (build/release/gas); nothing is started.
all:
	$(call build,release)

# Build it, then start the dialogue on this terminal.
run:
	@{ $(call build,release); } >/dev/null
	@./build/release/gas

# bin/gas, the man pages and share/doc/gas/ under $(DESTDIR)$(PREFIX).
install: all
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

# Build the program and its tests, then run every test.
test:
	$(call check,test)

format-check:
	clang-format --dry-run --Werror $(SOURCES)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(call check,sanitize)

# The same tests on the other toolchains: clang++ with libc++ (macOS's library), and
# MinGW-w64 (Windows), whose gas.exe meets gas-verifica's dialogues in make cross-check.
cross-test: libcxx-test mingw-test

libcxx-test:
	$(call check,libcxx)

# The wine server kept for the run lets the tests start wine in parallel, which the preset
# alone does not.
mingw-test:
	$(call build,mingw)
	$(call with_wine,$(call ctest,mingw))

# gas-verifica --all: the named cases and CROSS_N generated ones (from CROSS_SEED, else a new
# seed, which the report prints) through the libc++, MinGW-w64 and sanitizer builds, each of
# which must write what the g++ build writes. A sanitizer build needs a huge address space
# (--memory 0): it has a call of its own, so that the others keep the memory cap.
CROSS_N ?= 1500
cross_check = build/test/gas-verifica --reference build/test/gas --all --random $(CROSS_N) \
  $(if $(CROSS_SEED),--seed $(CROSS_SEED))
cross-check:
	$(call build,test)
	$(call build,libcxx) --target gas
	$(call build,sanitize) --target gas
	$(call build,mingw) --target gas
	$(cross_check) build/libcxx/gas build/mingw/gas.exe
	$(cross_check) --memory 0 build/sanitize/gas

# Everything built as C++20 too, with each toolchain and the build's own flags.
cxx20:
	$(foreach preset,test libcxx mingw,$(call configure,$(preset)) -B build/cxx20-$(preset) \
	  -DCMAKE_CXX_STANDARD=20 && cmake --build build/cxx20-$(preset) &&) true

# Coverage-guided fuzzing of gas (AFL++, ASan, UBSan); FUZZ_SECONDS, when set, is how long.
fuzz:
	$(call build,fuzz)
	fuzz/run

# The suite under clang's source-based coverage: a summary per file of src/ and verifica/, the HTML
# report in build/coverage/html, and a failure for a line, function or branch of src/, or a line or
# function of gas-verifica's judging, that no test runs, or a runner file under its line floor.
coverage:
	$(call build,coverage)
	rm -rf build/coverage/profiles
	$(call ctest,coverage)
	tests/coverage build/coverage

# clang-tidy over every source (.clang-tidy), and over src/ and the Windows runner as the
# MinGW-w64 target; any finding fails. Built from clean: a changed .clang-tidy recompiles
# nothing by itself.
tidy:
	$(call configure,tidy) && cmake --build --preset tidy --clean-first
	$(call configure,tidy-mingw) && cmake --build --preset tidy-mingw --clean-first

# build/packages: the Debian package, the Windows zip, the Linux archive and the source archive,
# each checked against its listing. cpack gives the .deb's members the mode of its own files: umask 022.
package:
	rm -rf build/packages
	$(call fresh,package) && cd build/package && umask 022 && cpack
	$(call fresh,package-win64) && cd build/package-win64 && umask 022 && cpack
	$(call fresh,package-linux)
	packaging/check-packages build/package build/packages

# The packages again from two clones, in two folders and under two umasks: the same bytes;
# and the habits packagers rely on (make starts nothing, make install, no in-source build).
release-check:
	packaging/release-check

# The benchmarks: the look-up (Google Benchmark), the batch figures and gas-verifica's time
# (gas, a class of 30, gas.exe under wine) against their targets; bench-check only the figures
# that do not depend on the machine.
BATCH = bench/batch build/bench
VERIFICA = bench/verifica build/bench/gas-verifica build/bench/gas build/mingw/gas.exe

bench-build:
	$(call build,bench)
	$(call build,mingw) --target gas

bench: bench-build
	build/bench/bench/lookup_bench
	$(BATCH)
	$(VERIFICA) --report

bench-check: bench-build
	$(BATCH) --no-wall-time
	$(VERIFICA)

# The Debian packages each target needs, a line a target.
deps:
	@$(foreach target,$(DEPS_TARGETS),echo "$(target): $(deps_$(target))";)

clean:
	rm -rf build
