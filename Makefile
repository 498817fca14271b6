# Thin wrapper over the CMake presets. Every entry point sets the machine up first.
JOBS ?= $(shell nproc)

.PHONY: all setup build test test-default test-asan test-tsan bench demo clean

all: build

setup:
	@./scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: setup
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test-tsan: setup
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

# All tests in the default build, then the suite under ASan+UBSan and under TSan.
test: test-default test-asan test-tsan

bench: build
	./bench/run

clean:
	rm -rf build
