# The two set-up commands: `make run` and `make test`. `make bench` runs the benchmarks.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
BENCH_BUILD_DIR ?= build-bench

.PHONY: run test test-consumer bench deps build clean

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TESTS=OFF
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-main $(BUILD_DIR)

test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOSTREL_SANITIZE=ON -DOSTREL_TESTS=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@scripts/run-tests $(TEST_BUILD_DIR) $(JOBS)

# The library taken up by another project (installed, pkg-config, add_subdirectory), from
# the test build.
test-consumer: test
	@scripts/test-consumer $(TEST_BUILD_DIR) $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	$(BENCH_BUILD_DIR)/bench/ostrel_bench

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(BENCH_BUILD_DIR)
