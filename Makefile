# Morwick: the resident key-lock utility and its simulated handset.
# Each target first makes sure the Debian packages it needs are present.

PACKAGES := cmake ninja-build g++ pkg-config libxml2-dev libgtest-dev libgmock-dev \
            libbenchmark-dev libcli11-dev libfmt-dev nlohmann-json3-dev \
            libboost-context-dev
# The test of exploration's shards runs them with GNU parallel.
TEST_PACKAGES := parallel
FUZZ_PACKAGES := clang libclang-rt-14-dev
CONFORMANCE_PACKAGES := wine64 g++-mingw-w64-x86-64-posix
# Headless Chromium draws the report page for its check and screenshot.
REPORT_PACKAGES := chromium chromium-driver python3
# Morwick.exe is 32-bit, like the handset: the i686 compiler, and Wine's 32-bit loader.
WINDOWS_PACKAGES := g++-mingw-w64-i686-posix wine wine32:i386
CHECK_PACKAGES := python3 clang-format clang-tidy
JOBS ?= $(shell nproc)
# Where `make install` puts morwick-sim (PREFIX/bin); DESTDIR is prepended for staged installs.
PREFIX ?= /usr/local
# Seeded exploration: seeds per committed scenario (the runs are that times scenarios/*.scn, and
# the tool prints the total), generated scenarios run beside them, and the ceiling of the fault
# rate per call class. Sized for CI's 2-core machine: see docs/running-scenarios.md.
SEEDS ?= 480
GENERATE ?= 3000
FAULTS ?= 0.05
# Each fuzzer's bounded run, on a scratch corpus seeded from the committed one.
FUZZERS := command_line config_reader scenario_parser power_profile
FUZZ_SECONDS ?= 60

.PHONY: install run test tsan bench fuzz fuzz-run explore conformance report windows check deps clean

run: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target morwick-sim
	./build/dev/morwick-sim

test: deps
	@PKGS="$(TEST_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset test >/dev/null
	cmake --build --preset test -j $(JOBS)
	ctest --preset test -j $(JOBS)

tsan: deps
	@PKGS="$(TEST_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# Instruction counts first (Callgrind), then the timed figures; one table of both.
bench: deps
	@PKGS="valgrind time" sh tools/ensure-packages.sh
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	sh bench/count-instructions.sh build/release build/release/instructions.md
	MORWICK_INSTRUCTIONS=build/release/instructions.md ./build/release/bench/morwick-bench

fuzz: deps
	@PKGS="$(FUZZ_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS)

# New inputs go to build/fuzz/scratch/, never into the committed seeds; a crash, a broken
# invariant or an input slower than 25 s fails the target, and its input is left in build/fuzz/.
# The configuration reader's inputs reach past its 64 KiB bound (libFuzzer's default is 4 KiB).
fuzz-run: fuzz
	@for f in $(FUZZERS); do \
	  mkdir -p build/fuzz/scratch/$$f; \
	  case $$f in config_reader) len=-max_len=66000 ;; *) len= ;; esac; \
	  echo "fuzz-run: $$f for $(FUZZ_SECONDS) s"; \
	  build/fuzz/fuzz/$${f}_fuzz -dict=fuzz/$$f.dict -max_total_time=$(FUZZ_SECONDS) -timeout=25 $$len \
	    -print_final_stats=1 -artifact_prefix=build/fuzz/$$f- build/fuzz/scratch/$$f fuzz/corpus/$$f \
	    > build/fuzz/$$f.log 2>&1 || { tail -40 build/fuzz/$$f.log; echo "fuzz-run: $$f failed"; exit 1; }; \
	  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" build/fuzz/$$f.log; \
	done

# An optimised build of the tool, installed as CMake installs it.
install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target morwick-sim
	DESTDIR="$(DESTDIR)" cmake --install build/release --prefix "$(PREFIX)"

explore: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target morwick-sim
	./build/dev/morwick-sim explore scenarios/*.scn --seeds $(SEEDS) --generate $(GENERATE) \
	  --faults $(FAULTS) --jobs $(JOBS) --failures-dir build/explore-failures

conformance: deps
	@PKGS="$(CONFORMANCE_PACKAGES)" sh tools/ensure-packages.sh
	sh conformance/run.sh

# The day's report page, drawn by headless Chromium: its lanes checked against the run's trace,
# a screenshot in build/report/ (never committed), and how long Chromium took.
report: deps
	@PKGS="$(REPORT_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS) --target morwick-sim
	sh tools/report-check.sh ./build/dev/morwick-sim scenarios/day.scn build/report

# Morwick.exe from the same sources against the Windows SDK's headers (records and the window
# procedure's type asserted as it compiles), then its import table, the smoke cases under
# Wine and the two configuration readers (win32/check.sh).
windows: deps
	@PKGS="$(WINDOWS_PACKAGES)" sh tools/ensure-packages.sh
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)
	JOBS=$(JOBS) sh win32/check.sh

# The checks on the text: includes that cross a layer, the format, the tidy rules kept.
check: deps
	@PKGS="$(CHECK_PACKAGES)" sh tools/ensure-packages.sh
	python3 tools/check-layers.py
	python3 tools/mutants.py --applies
	sh tools/check-format.sh
	JOBS=$(JOBS) sh tools/check-tidy.sh src sim tools

deps:
	@PKGS="$(PACKAGES)" sh tools/ensure-packages.sh

clean:
	rm -rf build
