# Entry points: `make run` starts Zelu, `make test` runs every test suite,
# `make bench` runs the benchmarks. Each installs what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(CI),true)
CMAKE_FLAGS += -DZELU_WERROR=ON
endif

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# Starts Zelu on the current desktop; without a display it says so and ends
# with exit code 101.
run: build
	@scripts/run-zelu $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: build
	@scripts/run-benchmarks $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)

# Renders the installer bitmaps icons/sidebar.bmp and icons/header.bmp from
# icons/icon.png with the iconmill tool.
.PHONY: icons
icons: configure
	@cmake --build $(BUILD_DIR) --target iconmill
	@$(BUILD_DIR)/src/bin/iconmill/iconmill
