# make run   install what is missing, build, start Lumivo
# make test  install what is missing, build, run every test
# SANITIZE=1 builds and tests with AddressSanitizer and UndefinedBehaviorSanitizer.

JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DLUMIVO_BENCHMARKS=OFF
else
BUILD ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: all deps configure build test run bench clean format

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(BUILD)

run: build
	@$(BUILD)/bin/lumivo

clean:
	rm -rf build build-sanitize build-fuzz

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
