# Entry points: `make run` starts Zelu, `make test` runs every test suite,
# `make bench` runs the benchmarks. Each installs what is missing first.
BUILD_DIR ?= build
# The fuzz harnesses' own build (clang, sanitizers) and how long `make fuzz`
# runs each harness.
FUZZ_BUILD_DIR ?= $(BUILD_DIR)-fuzz
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DZELU_WERROR=ON
endif

.PHONY: all deps configure build run test bench clean fuzz-build fuzz

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DZELU_FUZZ_BUILD_DIR=$(abspath $(FUZZ_BUILD_DIR)) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts Zelu on the current desktop; without a display it says so and ends
# with exit code 101.
run: build
	@scripts/run-zelu $(BUILD_DIR)

# The fuzz harnesses: a build of their own with clang, which `make test` runs
# briefly over their seeds (ctest label `fuzz`).
fuzz-build: deps
	@cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DZELU_FUZZ=ON -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS) --target zelu_fuzzers

# Runs every fuzz harness for FUZZ_SECONDS; the inputs found are kept in
# $(FUZZ_BUILD_DIR)/corpus-work/<name>/corpus, faults in .../findings.
fuzz: fuzz-build
	@scripts/run-fuzzers $(FUZZ_BUILD_DIR) $(FUZZ_SECONDS)

test: build fuzz-build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_BUILD_DIR)

# Renders the installer bitmaps icons/sidebar.bmp and icons/header.bmp from
# icons/icon.png with the iconmill tool.
.PHONY: icons
icons: configure
	@cmake --build $(BUILD_DIR) --target iconmill
	@$(BUILD_DIR)/src/bin/iconmill/iconmill
