# The two commands a newcomer needs: `make demo` and `make test`. Everything else is a detail of them.
BUILD ?= build
TYPE  ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all bootstrap configure build test demo bench sanitize tsan clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Runs the default scenario: a stand-in game folder with the mod installed, for a few seconds.
demo: build
	@$(BUILD)/tools/korvex-sim/korvex-sim --game $(BUILD)/demo-game --seconds 5

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# Address + undefined-behaviour sanitizers in a build folder of their own.
sanitize:
	@$(MAKE) test BUILD=build-asan TYPE=Debug CMAKE_FLAGS=-DRUBBLE_SANITIZE=address

tsan:
	@$(MAKE) test BUILD=build-tsan TYPE=Debug CMAKE_FLAGS=-DRUBBLE_SANITIZE=thread

clean:
	rm -rf build build-asan build-tsan
