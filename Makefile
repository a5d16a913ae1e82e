# Set-up and everyday commands. `make run` and `make test` work on a fresh Debian 12 machine:
# they install missing packages (as root), configure, build and then run or test.
BUILD_DIR ?= build
BUILD_TYPE ?= Release
JOBS ?= 2
ARGS ?=
CMAKE_ARGS ?=

.PHONY: all setup configure build run test clean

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
