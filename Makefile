# make run   installs what is missing, builds, launches Larkspan
# make test  the same set-up, builds, runs every test
# make lint  checks the naming style with clang-tidy
# make bench builds and runs the benchmarks
BUILD_DIR ?= build
BENCH_DIR ?= build-bench
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps configure build run test lint bench fuzz clean

deps:
	@bash scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

configure: deps $(BUILD_DIR)/build.ninja

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	./$(BUILD_DIR)/larkspan

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# The naming check reads the build's compile database, so it follows a build.
lint: build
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

fuzz: deps
	CXX=clang++ CC=clang cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLARKSPAN_BUILD_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build-fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) build-fuzz
