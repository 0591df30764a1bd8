# Morwick: the resident key-lock utility and its simulated handset.
# Each target first makes sure the Debian packages it needs are present.

PACKAGES := cmake ninja-build g++ pkg-config libxml2-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libcli11-dev libfmt-dev nlohmann-json3-dev
FUZZ_PACKAGES := clang libclang-rt-14-dev
CONFORMANCE_PACKAGES := wine64 g++-mingw-w64-x86-64-posix
JOBS ?= $(shell nproc)

.PHONY: run test tsan bench fuzz conformance deps clean

run: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target morwick-sim
	./build/dev/morwick-sim

test: deps
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	./build/release/bench/morwick-bench

fuzz: deps
	@PKGS="$(FUZZ_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

conformance: deps
	@PKGS="$(CONFORMANCE_PACKAGES)" sh tools/ensure-packages.sh
	sh conformance/run.sh

deps:
	@PKGS="$(PACKAGES)" sh tools/ensure-packages.sh

clean:
	rm -rf build
