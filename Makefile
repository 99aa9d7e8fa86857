# make run   installs what is missing, builds, launches Larkspan
# make test  the same set-up, builds, runs every test
# make lint  checks that no catch block drops its error (empty, or a broad one silent), then the naming style with clang-tidy
# make bench builds and runs the benchmarks
# make fuzz  builds the fuzz targets under clang with libFuzzer and the sanitizers
# make csl-generated  the CSL engine against citeproc on generated styles (CSL_STYLES x 10 locales x CSL_WORKS works)
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
FUZZ_DIR ?= build-fuzz
# How long make test runs each fuzz target.
FUZZ_SECONDS ?= 20
JOBS ?= $(shell nproc)
# The benchmarks' sources are compiled (not linked, not run) with everything else, so a change that breaks one fails the build.
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_CHECK_BENCH=ON

.PHONY: deps configure build run test lint bench fuzz clean csl-generated

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/larkspan

# The fuzz targets run first, briefly; the full suite's summary closes the run.
test: build fuzz
	ctest --test-dir $(FUZZ_DIR)/fuzz -L fuzz --output-on-failure -j $(JOBS)
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The naming check reads the build's compile database, so it follows a build.
# The catch checks read the sources only, so they run first and fail fast.
lint: build
	python3 tools/lint/emptycatch.py src
	python3 tools/lint/silentcatch.py src
	run-clang-tidy -p $(BUILD_DIR) -j $(JOBS) -quiet '^$(CURDIR)/(src|tests)/.*\.cpp$$' > $(BUILD_DIR)/lint.log 2>&1 \
		|| { grep -E 'error:|warning:' $(BUILD_DIR)/lint.log | sort -u; echo "make lint: naming check failed (see $(BUILD_DIR)/lint.log)"; exit 1; }
	@echo "make lint: naming check passed"

bench: deps
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DLARKSPAN_BUILD_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@# Only the programs: the *_autogen folders beside them match the pattern too.
	@for b in $(BENCH_DIR)/bench/bench_*; do \
		if [ -f "$$b" ] && [ -x "$$b" ]; then QT_QPA_PLATFORM=offscreen "$$b"; fi; \
	done

# Its own build folder and compiler, so the gcc build of make test is left
# alone. Debug keeps the program's assertions; -O1 with line tables is the
# usual trade between speed and readable reports.
fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
		-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" \
		-DLARKSPAN_BUILD_FUZZ=ON -DBUILD_TESTING=OFF -DLARKSPAN_FUZZ_SECONDS=$(FUZZ_SECONDS)
	cmake --build $(FUZZ_DIR) --target fuzz_all -j $(JOBS)

# citeproc's side is kept in $(BUILD_DIR)/csl-generated/cache between runs.
CSL_STYLES ?= 300
CSL_WORKS ?= 1000
CSL_SHARDS ?= 6
csl-generated: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target csldiff
	bash tools/csldiff/generated-run.sh --csldiff $(BUILD_DIR)/tests/csldiff --out $(BUILD_DIR)/csl-generated \
		--styles $(CSL_STYLES) --works $(CSL_WORKS) --shards $(CSL_SHARDS)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(FUZZ_DIR)
