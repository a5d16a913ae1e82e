# Set-up and everyday commands. `make run` and `make test` work on a fresh Debian 12 machine:
# they install missing packages (as root), configure, build and then run or test.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= 2
ARGS ?=
CMAKE_ARGS ?=

.PHONY: all setup configure build run test clean test-asan fuzz-build fuzz screenshots

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/app/korvantis $(ARGS)

# Tests that need a display find the Xvfb server; the others run offscreen (set per test).
test: build
	cd $(BUILD_DIR) && xvfb-run -a -s "-screen 0 1920x1080x24" \
		ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)

# The README's pictures, taken by the program itself: each demo preset opens in its own
# throw-away home under the Xvfb display and saves a capture of its window.
SCREENSHOT_PRESETS ?= stage7 stage5-material stage5-uv stage4 primitives tutorial-steps
SCREENSHOT_DIR ?= docs/images

screenshots: build
	@mkdir -p $(SCREENSHOT_DIR)
	@set -e; for preset in $(SCREENSHOT_PRESETS); do \
		home=$$(mktemp -d); \
		xvfb-run -a -s "-screen 0 1920x1080x24" $(BUILD_DIR)/app/korvantis --home "$$home" \
			--demo $$preset --capture $(SCREENSHOT_DIR)/$$preset.png --capture-delay 1500; \
		rm -rf "$$home"; \
		echo "$(SCREENSHOT_DIR)/$$preset.png"; \
	done

# The whole suite once more with AddressSanitizer and UndefinedBehaviorSanitizer, in its own
# build directory. Tests that are very slow under the sanitizers read KORVANTIS_SANITIZER_BUILD
# and use smaller inputs (they say so in their output). Leaks inside fontconfig and Mesa are
# suppressed by tests/lsan-qt.supp. -O1 with line tables only: UBSan at -O2 with full debug
# information takes about three times as long to compile.
ASAN_BUILD_DIR ?= build-asan
SANITIZER_ENV = KORVANTIS_SANITIZER_BUILD=1 \
	ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0 \
	UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan-qt.supp:print_suppressions=0

test-asan: setup
	cmake -S . -B $(ASAN_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
		-DKORVANTIS_SANITIZER=address -DKORVANTIS_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD_DIR) -j $(JOBS)
	cd $(ASAN_BUILD_DIR) && $(SANITIZER_ENV) xvfb-run -a -s "-screen 0 1920x1080x24" \
		ctest --output-on-failure -j $(JOBS)

# libFuzzer programs (clang, ASan + UBSan) for every file reader and the mesh repair chain;
# `make fuzz` runs each for FUZZ_SECONDS (FUZZ_SEED 0 = random) on a working corpus seeded
# from tests/fuzz/corpus/ and stops at the first finding.
FUZZ_BUILD_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_SEED ?= 0
FUZZ_TARGETS ?=

fuzz-build: setup
	cmake -S . -B $(FUZZ_BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DKORVANTIS_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)

fuzz: fuzz-build
	bash tests/fuzz/run_fuzzers.sh $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS) $(FUZZ_SEED) $(FUZZ_TARGETS)
