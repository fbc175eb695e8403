# The two commands a newcomer needs: `make demo` and `make test`. Everything else is a detail of them.
BUILD ?= build
TYPE  ?= RelWithDebInfo
JOBS  ?= $(shell nproc)
CMAKE_FLAGS ?=
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

# The nested makes (CMake's own, the sanitizer builds) would announce every folder they enter.
MAKEFLAGS += --no-print-directory

.PHONY: all bootstrap configure build test demo bench sanitize tsan fuzz windows windows-test clean

all: build

bootstrap:
	@scripts/bootstrap

configure: bootstrap
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Runs the default scenario for a few seconds in a fresh stand-in game folder, so that it shows the
# mod as just built. Builds only what it runs: the stand-in game and the mods it installs.
demo: configure
	@cmake --build $(BUILD) -j$(JOBS) --target korvex-sim
	@rm -rf $(BUILD)/demo-game
	@$(BUILD)/tools/korvex-sim/korvex-sim --game $(BUILD)/demo-game --seconds 5

bench: build
	@for b in $(BUILD)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done

# Address + undefined-behaviour sanitizers in a build folder of their own.
sanitize:
	@$(MAKE) test BUILD=build-asan TYPE=Debug CMAKE_FLAGS=-DRUBBLE_SANITIZE=address

tsan:
	@$(MAKE) test BUILD=build-tsan TYPE=Debug CMAKE_FLAGS=-DRUBBLE_SANITIZE=thread

# Every fuzzer under fuzz/, built with clang in a folder of its own and run FUZZ_SECONDS each from a
# working copy of its checked-in corpus. A crash fails and leaves its input where the output says.
fuzz: bootstrap
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUBBLE_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzzers
	@fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# The Windows build: the same sources cross-compiled with mingw-w64 into real DLLs and programs,
# in a build folder of its own. `windows-test` runs its platform-facing tests under Wine.
WINDOWS_BUILD ?= build-windows
windows:
	@scripts/bootstrap --windows
	@cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_BUILD_TYPE=$(TYPE) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WINDOWS_BUILD) -j$(JOBS)

windows-test: windows
	@scripts/windows-test $(WINDOWS_BUILD)

clean:
	rm -rf build build-asan build-tsan build-windows $(FUZZ_BUILD)
