# The two commands: `make run` and `make test`. Everything else is CMake's.
WERROR ?= OFF
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SANITIZE_CXX ?= clang++

.PHONY: run test sanitize bench bench-build clean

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
