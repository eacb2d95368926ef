# The two set-up commands: `make run` and `make test`. `make test-tsan` runs the tests of the
# folders with threads under ThreadSanitizer; `make bench` runs the benchmarks.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build-test
TSAN_BUILD_DIR ?= build-tsan
BENCH_BUILD_DIR ?= build-bench
# The test folders whose code runs threads, which `make test-tsan` runs under ThreadSanitizer.
TSAN_TEST_FOLDERS ?= base files audio x3d scene
space := $(subst ,, )

.PHONY: run test test-consumer test-tsan bench deps build clean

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

# The library and the tests of the folders with threads under ThreadSanitizer, in a tree of
# their own; a race report fails its test.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TSAN=ON -DOSTREL_TESTS=ON
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target $(addprefix test_,$(TSAN_TEST_FOLDERS))
	@scripts/run-tests $(TSAN_BUILD_DIR) $(JOBS) -L '^($(subst $(space),|,$(strip $(TSAN_TEST_FOLDERS))))$$'

bench: deps
	cmake -S . -B $(BENCH_BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DOSTREL_TESTS=OFF -DOSTREL_BENCH=ON
	cmake --build $(BENCH_BUILD_DIR) -j $(JOBS)
	$(BENCH_BUILD_DIR)/bench/ostrel_bench

clean:
	rm -rf $(BUILD_DIR) $(TEST_BUILD_DIR) $(TSAN_BUILD_DIR) $(BENCH_BUILD_DIR)
