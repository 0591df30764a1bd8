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
# Seeded exploration: seeds per scenario (21 scenarios: 480 give 10,080 runs), generated
# scenarios run beside them, and the ceiling of the fault rate per call class. Sized for CI's
# 2-core machine: see docs/running-scenarios.md for how long it takes.
SEEDS ?= 480
GENERATE ?= 3000
FAULTS ?= 0.05
# Each fuzzer's bounded run, on a scratch corpus seeded from the committed one. FUZZ_MAX_LEN_f
# is its largest input, past the size limits its input has (libFuzzer's default is 4 KiB): the
# configuration reader's reach past its 64 KiB bound, the program's command line has no
# limit of its own (64 KiB reaches its number bounds many times over), a scenario's lines and
# a power profile's text reach theirs (the profile's 1 MiB, one byte past), and the tool's own
# command line, output names and summaries are short. The file limits beyond (16 MiB, 64 MiB)
# are reached by inputs that grow (fuzz/fuzz_input.h). The tool's fuzzers print what the tool
# prints, which their logs leave out.
FUZZERS := command_line config_reader scenario_parser power_profile tool_command_line \
  output_clash summary_reader
FUZZ_SECONDS ?= 60
FUZZ_MAX_LEN_config_reader := 66000
FUZZ_MAX_LEN_command_line := 65536
FUZZ_MAX_LEN_scenario_parser := 262144
FUZZ_MAX_LEN_power_profile := 1048577
FUZZ_MAX_LEN_tool_command_line := 16384
FUZZ_MAX_LEN_output_clash := 16384
FUZZ_MAX_LEN_summary_reader := 262144
FUZZ_QUIET_tool_command_line := -close_fd_mask=3
FUZZ_QUIET_summary_reader := -close_fd_mask=3

.PHONY: run test tsan bench fuzz fuzz-run explore conformance report windows check deps clean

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

# One fuzzer's bounded run ($(1): its name), with its largest input and quiet flag if it has them.
fuzz_one = mkdir -p build/fuzz/scratch/$(1); echo "fuzz-run: $(1) for $(FUZZ_SECONDS) s"; \
  build/fuzz/fuzz/$(1)_fuzz -dict=fuzz/$(1).dict -max_total_time=$(FUZZ_SECONDS) -timeout=25 \
    $(if $(FUZZ_MAX_LEN_$(1)),-max_len=$(FUZZ_MAX_LEN_$(1))) $(FUZZ_QUIET_$(1)) \
    -print_final_stats=1 -artifact_prefix=build/fuzz/$(1)- build/fuzz/scratch/$(1) fuzz/corpus/$(1) \
    > build/fuzz/$(1).log 2>&1 || { tail -40 build/fuzz/$(1).log; echo "fuzz-run: $(1) failed"; exit 1; }; \
  grep -E "^stat::(number_of_executed_units|average_exec_per_sec)" build/fuzz/$(1).log

# New inputs go to build/fuzz/scratch/, never into the committed seeds; a crash, a broken
# invariant or an input slower than 25 s fails the target, and its input is left in build/fuzz/.
fuzz-run: fuzz
	@$(foreach f,$(FUZZERS),$(call fuzz_one,$(f));) true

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
