# The two commands: `make run` and `make test`. Everything else is CMake's.
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE_CXX ?= clang++
GTEST_SOURCE ?= /usr/src/googletest
WINE ?= /usr/lib/wine/wine64
WINESERVER ?= /usr/lib/wine/wineserver64
# wine in a prefix of the Windows build's own (the toolchain file uses the same), quiet.
WINE_ENV = WINEPREFIX=$(CURDIR)/build/mingw/wine-prefix WINEDEBUG=-all
MINGW = -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release

.PHONY: run test sanitize cross-test libcxx-test mingw-test package bench bench-build clean

# Build the optimised program and start the dialogue on this terminal.
run:
	@cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DGAS_TESTS=OFF -DGAS_WERROR=$(WERROR) >/dev/null
	@cmake --build build/release --target gas -j $(JOBS) >/dev/null
	@./build/release/gas

# Build the program and its tests, then run every test.
test:
	cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAS_WERROR=$(WERROR)
	cmake --build build/test -j $(JOBS)
	ctest --test-dir build/test --output-on-failure -j $(JOBS)

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DGAS_SANITIZE=ON \
	  -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) -DGAS_WERROR=$(WERROR)
	cmake --build build/sanitize -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build/sanitize --output-on-failure -j $(JOBS)

# The same tests on the other toolchains: clang++ with libc++ (macOS's library), and
# MinGW-w64 (Windows), whose gas.exe runs the end-to-end table under wine.
cross-test: libcxx-test mingw-test

libcxx-test:
	cmake -S . -B build/libcxx -DCMAKE_TOOLCHAIN_FILE=cmake/clang-libcxx.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGAS_GTEST_SOURCE=$(GTEST_SOURCE) -DGAS_WERROR=$(WERROR)
	cmake --build build/libcxx -j $(JOBS)
	ctest --test-dir build/libcxx --output-on-failure -j $(JOBS)

# The end-to-end table is driven from Linux, by the libc++ build's dialogue_test. One wine
# server is kept for the whole run: each start is then quick and leaves nothing behind.
mingw-test: libcxx-test
	cmake -S . -B build/mingw $(MINGW) -DGAS_GTEST_SOURCE=$(GTEST_SOURCE) -DGAS_WERROR=$(WERROR)
	cmake --build build/mingw -j $(JOBS)
	mkdir -p build/mingw/wine-prefix
	$(WINE_ENV) $(WINESERVER) -p60 </dev/null >/dev/null 2>&1
	$(WINE_ENV) $(WINE) wineboot --init </dev/null >build/mingw/wineboot.log 2>&1
	$(WINE_ENV) ctest --test-dir build/mingw --output-on-failure -j 1 --repeat until-pass:3
	$(WINE_ENV) GAS_UNDER_TEST=$(CURDIR)/build/mingw/gas.exe GAS_LAUNCHER=$(WINE) \
	  build/libcxx/tests/dialogue_test
	$(WINE_ENV) $(WINESERVER) -k

# A Debian package of the native build and a zip of the static Windows gas.exe, in build/packages.
package:
	cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DGAS_TESTS=OFF -DGAS_WERROR=$(WERROR)
	cmake --build build/package -j $(JOBS)
	cd build/package && cpack -G DEB -B $(CURDIR)/build/packages
	cmake -S . -B build/mingw-package $(MINGW) -DGAS_TESTS=OFF -DGAS_WERROR=$(WERROR)
	cmake --build build/mingw-package -j $(JOBS)
	cd build/mingw-package && cpack -G ZIP -B $(CURDIR)/build/packages

clean:
	rm -rf build

# Build the optimised benchmarks (CI does only this), or build and run them.
bench-build:
	cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DGAS_TESTS=OFF -DGAS_BENCH=ON \
	  -DGAS_WERROR=$(WERROR)
	cmake --build build/bench -j $(JOBS)

bench: bench-build
	./build/bench/bench/lookup_bench
	./build/bench/bench/batch_bench
