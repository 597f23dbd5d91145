# make run   install what is missing, build, start Lumivo with its demo
#            project; without a display, run it on a private X server, save
#            a screenshot, then render the demo off-screen (RENDER_DIR)
# make test  install what is missing, build, run every test
# make deb   install what is missing, build the Debian packages into build-deb/
#            (dpkg-buildpackage) and check them with lintian
# SANITIZE=1 builds and tests with AddressSanitizer and UndefinedBehaviorSanitizer.

JOBS ?= $(shell nproc)
# ccache (installed with the other packages) keeps compiled objects between
# builds and between clones: paths inside the tree are made relative to it.
# It is looked for when configuring, after the packages are installed, so the
# first command on a fresh machine configures the same build as every later one.
export CCACHE_BASEDIR := $(abspath .)
export CCACHE_NOHASHDIR := 1
CCACHE_FLAGS = $$(command -v ccache >/dev/null 2>&1 && echo -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
ifeq ($(SANITIZE),1)
BUILD ?= build-sanitize
CMAKE_FLAGS += -DLUMIVO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DLUMIVO_BENCHMARKS=OFF
else
BUILD ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: all deps configure build test run render install deb bench clean format

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(CCACHE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@bash scripts/run-tests.sh $(BUILD)

RENDER_DIR ?= $(BUILD)/render

run: build
	@if [ -n "$$DISPLAY" ]; then \
	  $(BUILD)/bin/lumivo; \
	else \
	  echo "No display (DISPLAY is not set): running Lumivo on a private X server for a few seconds."; \
	  LUMIVO_BUILD=$(abspath $(BUILD)) bash scripts/screenshot.sh $(abspath $(BUILD))/screenshot.png; \
	  echo "That is what the window showed, with the demo project playing. Now the mix without a window:"; \
	  $(MAKE) --no-print-directory render; \
	fi

render: build
	@mkdir -p $(RENDER_DIR)
	@$(BUILD)/bin/lumivo-render -a 2 -b 1 -x 0.4 -t 'Smooth Circular Mask' -m Mirror --amount 0.5 -n 60 -o $(RENDER_DIR) > $(RENDER_DIR)/render.log 2>&1 || { cat $(RENDER_DIR)/render.log; exit 1; }
	@grep -v '^LOG: ' $(RENDER_DIR)/render.log
	@echo "The demo project's output and deck previews are in $(abspath $(RENDER_DIR)): output.png, deck_a.png, deck_b.png (frame timings in timings.txt)."

# CMake's install, prefix /usr/local unless PREFIX says otherwise.
PREFIX ?= /usr/local
install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages lumivo and lumivo-data, from the working tree; then
# `apt install ./build-deb/lumivo_*.deb ./build-deb/lumivo-data_*.deb`.
deb: deps
	@bash scripts/build-deb.sh build-deb

clean:
	rm -rf build build-sanitize build-fuzz build-deb

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
