# The two commands of the README: `make run` and `make test`.
#   make run        installs what is missing, builds the program only, serves it
#   make test       builds the program and the tests, runs every test; under
#                   CI=true (or SANITIZE=ON) the program and the tests are
#                   built under AddressSanitizer and UndefinedBehaviorSanitizer
#   make sanitize   the same under the sanitizers, in $(ASAN_DIR)
#   make bench      builds and runs the benchmarks
#   make fuzz       fuzzes the spreadsheet readers for a few minutes
#   make tidy       checks the names of the sources against the naming rule
#                   (clang-tidy over the configured $(BUILD_DIR))
#   make windows    cross-builds the Windows program $(WIN_DIR)/zelmora.exe
#                   (one file, no DLLs) with mingw-w64; its libraries are
#                   built once from Debian's sources by scripts/win-deps
#   make windows-test-build  builds the Windows program and its test programs
#   make windows-test  builds the Windows program and its test programs and
#                   runs them under Wine; it builds the Linux program too, for
#                   the check that backups restore across the two systems
# Each step prints the seconds since make started; ninja's progress shows
# [done/total seconds]. Under CI=true warnings are errors.
SHELL := /bin/bash
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
ALONE_DIR ?= build-alone
WIN_DIR ?= build-win
DATA_DIR ?= data
JOBS ?= $(shell nproc)
BUILD_TYPE ?= RelWithDebInfo
WERROR := $(if $(filter true 1,$(CI)),ON,OFF)
# CI builds the tests once, under the sanitizers, and runs every one of them
# there: a second, ordinary build of the same sources doubled CI's time on
# two cores. `make run` and `make bench` always build the ordinary program.
SANITIZE ?= $(WERROR)
# Files per unity batch of the Linux test programs. CI compiles everything
# once from a fresh clone: in batches of 16 a test folder of 9 to 16 files is
# one translation unit instead of two, and parses GoogleTest, nlohmann's JSON
# and the folder's headers once (the stock tests: 43 s of compile time
# instead of 61). At home a batch is recompiled for every edit of one of its
# files, so it stays at 8. The libraries keep 8 (cmake/zlm.cmake).
TEST_UNITY_BATCH ?= $(if $(filter ON,$(WERROR)),16,8)
CMAKE_ARGS ?=

export NINJA_STATUS := [%f/%t %es] 
START := $(shell date +%s)
step = @echo "== [$$(( $$(date +%s) - $(START) ))s] $(1)"
# configure(<dir>, <options>): configuration messages other than warnings and
# errors are left out; errors show and stop.
configure = cmake -S . -B $(1) -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	-DZLM_WERROR=$(WERROR) $(2) $(CMAKE_ARGS)

.PHONY: deps run build test sanitize bench fuzz tidy windows windows-test-build windows-test ci clean

deps:
	@scripts/install-deps run test bench

run: build
	$(call step,start $(BUILD_DIR)/zelmora)
	$(BUILD_DIR)/zelmora -data $(DATA_DIR)

build:
	$(call step,packages)
	@scripts/install-deps run
	$(call step,configure $(BUILD_DIR))
	@$(call configure,$(BUILD_DIR),-DZLM_TESTS=OFF -DZLM_SANITIZE=OFF)
	$(call step,build the program)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zelmora
	$(call step,built $(BUILD_DIR)/zelmora)

test:
	$(call step,packages)
	@scripts/install-deps run test
	$(call step,configure $(BUILD_DIR) with tests (sanitizers $(SANITIZE)))
	@$(call configure,$(BUILD_DIR),-DZLM_TESTS=ON -DZLM_SANITIZE=$(SANITIZE) -DZLM_TEST_UNITY_BATCH=$(TEST_UNITY_BATCH))
	$(call step,build the program and the tests)
	@cmake --build $(BUILD_DIR) -j $(JOBS)
	$(call step,run the tests)
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
	$(call step,tests done)

# What CI's `make test` does, in a folder of its own beside an ordinary build.
sanitize:
	@$(MAKE) --no-print-directory test BUILD_DIR=$(ASAN_DIR) SANITIZE=ON

bench:
	$(call step,packages)
	@scripts/install-deps run bench
	$(call step,configure $(BUILD_DIR) with benchmarks)
	@$(call configure,$(BUILD_DIR),-DZLM_BENCH=ON -DZLM_SANITIZE=OFF)
	$(call step,build the benchmarks)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks
	$(call step,run the benchmarks)
	@scripts/run-bench $(BUILD_DIR)
	$(call step,benchmarks done)

# The naming rule of CONTRIBUTING.md over every source of src/, through the
# unity batches the build compiles (one parse per batch keeps it quick); then
# each source changed since main compiled by itself, outside any batch.
tidy:
	$(call step,packages)
	@scripts/install-deps run tidy
	$(call step,configure $(BUILD_DIR))
	@$(call configure,$(BUILD_DIR),)
	$(call step,check names)
	@scripts/tidy $(BUILD_DIR) $(JOBS)
	$(call step,names checked)
	$(call step,compile the changed sources by themselves in $(ALONE_DIR))
	@scripts/compile-alone $(ALONE_DIR) $(JOBS)
	$(call step,changed sources checked)

# Fuzzes the spreadsheet readers for FUZZ_SECONDS (default 180); not part of
# CI. Crashes land in tests/sheet/crashers/, which the unit tests replay.
fuzz:
	$(call step,packages)
	@scripts/install-deps run fuzz
	$(call step,fuzz the spreadsheet readers)
	@scripts/fuzz-sheet
	$(call step,fuzzing done)

# The libraries for Windows are built by scripts/win-deps into
# ~/.cache/zelmora-win (ZLM_WIN_CACHE), once per Debian version.
windows:
	$(call step,packages)
	@scripts/install-deps run windows
	$(call step,libraries for Windows)
	@JOBS=$(JOBS) scripts/win-deps >/dev/null
	$(call step,configure $(WIN_DIR))
	@$(call configure,$(WIN_DIR),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DZLM_TESTS=OFF)
	$(call step,build the Windows program)
	@cmake --build $(WIN_DIR) -j $(JOBS) --target zelmora
	$(call step,built $(WIN_DIR)/zelmora.exe)

# The Windows program and its test programs, built (CI builds them in the
# background while the Linux tests run).
windows-test-build:
	$(call step,packages)
	@scripts/install-deps run windows
	$(call step,libraries for Windows)
	@JOBS=$(JOBS) scripts/win-deps >/dev/null
	$(call step,configure $(WIN_DIR) with tests)
	@$(call configure,$(WIN_DIR),-DCMAKE_TOOLCHAIN_FILE=cmake/mingw.cmake -DZLM_TESTS=ON \
		-DZLM_LINUX_PROGRAM=$(abspath $(BUILD_DIR))/zelmora)
	$(call step,build the Windows program and its tests)
	@cmake --build $(WIN_DIR) -j $(JOBS)

windows-test: windows-test-build
	$(call step,build the Linux program the backups are exchanged with)
	@[ -f $(BUILD_DIR)/build.ninja ] || $(call configure,$(BUILD_DIR),-DZLM_TESTS=OFF)
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target zelmora
	$(call step,run the tests under Wine)
	@scripts/wine-run
	@cd $(WIN_DIR) && ctest --output-on-failure -j $(JOBS)
	$(call step,Windows tests done)

# What CI runs: .ci/run.
ci:
	@.ci/run

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(WIN_DIR)
