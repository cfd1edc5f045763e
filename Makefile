# Two commands for people: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: run build test deps test-deps package bench fuzz format clean windows-deps windows windows-test

deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --test

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

# The program runs from run/, a copy of it beside a link to web/: its registry,
# run/data/devices.json, lies where no build and no `make clean` reaches it. A registry that
# an older `make run` left in build/data is carried over once.
RUN_DIR ?= run
run: build
	@mkdir -p $(RUN_DIR)
	@cp $(BUILD)/local_server $(RUN_DIR)/.local_server.new && mv -f $(RUN_DIR)/.local_server.new $(RUN_DIR)/local_server
	@ln -sfn $(CURDIR)/web $(RUN_DIR)/web
	@if [ -f $(BUILD)/data/devices.json ] && [ ! -e $(RUN_DIR)/data/devices.json ]; then \
	  mkdir -p $(RUN_DIR)/data && cp -p $(BUILD)/data/devices.json $(RUN_DIR)/data/devices.json && \
	  echo "make run: copied the device list from $(BUILD)/data to $(RUN_DIR)/data, where it is kept from now on"; fi
	./$(RUN_DIR)/local_server $(ARGS)

# One file to hand out: dist/tavik-lan-control carries web/ inside itself (README: "Handing
# the program out").
# libzip, zlib and simdjson come from the static archives scripts/build-windows-deps.sh builds
# from Debian's sources (<prefix>/linux; only the first run on a machine builds them), so the
# file needs nothing on the other computer beyond the C library.
PACKAGE_BUILD ?= build-package
package:
	@bash scripts/install-deps.sh --package
	@prefix=$$(JOBS=$(JOBS) bash scripts/build-windows-deps.sh) && \
	  cmake -S . -B $(PACKAGE_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAVIK_PACKAGE=ON \
	    -DTAVIK_LINUX_DEPS="$$prefix/linux" >/dev/null
	@cmake --build $(PACKAGE_BUILD) --target tavik-lan-control -j$(JOBS)
	@bash tools/package/check-libraries.sh $(PACKAGE_BUILD)/tavik-lan-control
	@mkdir -p dist
	@cp $(PACKAGE_BUILD)/tavik-lan-control dist/.tavik-lan-control.new && mv -f dist/.tavik-lan-control.new dist/tavik-lan-control
	@echo "package: dist/tavik-lan-control ($$(du -h dist/tavik-lan-control | cut -f1))"

# The Windows programs, cross-built with mingw-w64 against the static libraries of
# scripts/build-windows-deps.sh (docs/WINDOWS.md): build-windows/local_server.exe with a copy
# of web/ beside it, and dist/tavik-lan-control.exe, the single file with the front end inside.
# Both need no DLL beyond those of Windows itself (checked here). The build holds the code to
# no warnings, like the Linux test build, and so optimises with -O2 as that does: GCC 12 warns
# wrongly about overlapping copies in std::string at -O3 (-Wrestrict).
WINDOWS_BUILD ?= build-windows
windows:
	@bash scripts/install-deps.sh --windows
	@prefix=$$(JOBS=$(JOBS) bash scripts/build-windows-deps.sh) && \
	  cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	    -DTAVIK_WINDOWS_DEPS="$$prefix" -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DTAVIK_TESTS=ON >/dev/null
	@cmake --build $(WINDOWS_BUILD) --target local_server tavik-lan-control -j$(JOBS)
	@tools/windows/check-imports.sh $(WINDOWS_BUILD)/local_server.exe $(WINDOWS_BUILD)/tavik-lan-control.exe
	@mkdir -p dist
	@cp $(WINDOWS_BUILD)/tavik-lan-control.exe dist/.tavik-lan-control.exe.new && mv -f dist/.tavik-lan-control.exe.new dist/tavik-lan-control.exe
	@echo "windows: $(WINDOWS_BUILD)/local_server.exe ($$(du -h $(WINDOWS_BUILD)/local_server.exe | cut -f1)), dist/tavik-lan-control.exe ($$(du -h dist/tavik-lan-control.exe | cut -f1))"

# The Windows programs' tests, under Wine, each case in a private network namespace: the unit
# tests cross-built (ctest in build-windows), then the integration tests of a Linux build
# (build-windows-runner) against local_server.exe and dist/tavik-lan-control.exe.
WINDOWS_RUNNER ?= build-windows-runner
windows-test: windows
	@cmake --build $(WINDOWS_BUILD) --target unit_tests -j$(JOBS)
	@cd $(WINDOWS_BUILD) && ctest --output-on-failure -j$(JOBS); echo $$? > .unit-status
	@cmake -S . -B $(WINDOWS_RUNNER) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_TESTS=ON \
	  -DTAVIK_WINDOWS_BUILD="$(CURDIR)/$(WINDOWS_BUILD)" \
	  -DTAVIK_WINDOWS_PACKAGED="$(CURDIR)/dist/tavik-lan-control.exe" >/dev/null
	@cmake --build $(WINDOWS_RUNNER) --target integration_tests device_simulator -j$(JOBS)
	@cd $(WINDOWS_RUNNER) && ctest --output-on-failure -j$(JOBS)
	@exit $$(cat $(WINDOWS_BUILD)/.unit-status)

# Every benchmark on a Release build, each in a private network namespace of
# its own; the figures go to the console (docs/PERFORMANCE.md explains them).
BENCH_BUILD ?= build-bench
bench:
	@bash scripts/install-deps.sh --bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTAVIK_BENCH=ON >/dev/null
	@cmake --build $(BENCH_BUILD) -j$(JOBS)
	@sh bench/run_all.sh $(BENCH_BUILD)

test: test-deps
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVIK_SANITIZE=ON -DTAVIK_TESTS=ON >/dev/null
	@cmake --build $(TEST_BUILD) -j$(JOBS)
	@if [ -f tests/browser/package.json ]; then bash tests/browser/setup.sh; fi
	@cd $(TEST_BUILD) && ctest --output-on-failure -j$(JOBS)

# Runs every fuzz harness (clang, libFuzzer) for FUZZ_SECONDS each; not part of `make test`.
FUZZ_SECONDS ?= 60
fuzz:
	@bash scripts/install-deps.sh --fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) bash fuzz/run.sh

# clang-format for the C++, Prettier (pinned in tools/format) for the front end's JS and CSS.
format:
	@clang-format -i $$(git ls-files '*.cpp' '*.hpp')
	@cd tools/format && { [ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error; }
	@tools/format/node_modules/.bin/prettier --write --log-level warn 'web/js/**/*.js' 'web/css/*.css' 'tests/browser/*.mjs'

# Static libraries for the Windows cross build (ICU, expat, libzip, zlib, simdjson for mingw-w64)
# and static libzip, zlib and simdjson for Linux, built from Debian's source packages into a
# cache outside the work tree (docs/WINDOWS.md); only the first run on a machine builds.
windows-deps:
	@bash scripts/install-deps.sh --windows
	@JOBS=$(JOBS) bash scripts/build-windows-deps.sh

# Build folders only: run/ and dist/, where the program keeps its data/, stay.
clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(PACKAGE_BUILD) $(WINDOWS_BUILD) $(WINDOWS_RUNNER)
