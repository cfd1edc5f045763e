# Two commands for people: `make run` and `make test`. Both install what is missing first.
BUILD      ?= build
TEST_BUILD ?= build-test
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: run build test deps test-deps bench fuzz format clean

deps:
	@bash scripts/install-deps.sh

test-deps:
	@bash scripts/install-deps.sh --test

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	./$(BUILD)/local_server $(ARGS)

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

clean:
	rm -rf $(BUILD) $(TEST_BUILD)
