# Thin wrapper over the CMake presets. Every entry point sets the machine up first.
JOBS ?= $(shell nproc)

.PHONY: all setup build seed lint test test-thread-safety test-default test-asan test-tsan bench demo clean

all: build

setup:
	@./scripts/setup

build: setup
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

# Each builds its preset and runs its tests as an ordinary user, never as root (see scripts/test-unprivileged).
test-default: setup
	./scripts/test-unprivileged default $(JOBS)

test-asan: setup
	./scripts/test-unprivileged asan $(JOBS)

test-tsan: setup
	./scripts/test-unprivileged tsan $(JOBS)

# One seed for every random test of a run, printed first: `VISTELLO_TEST_SEED=N make test` replays a run.
ifeq ($(origin VISTELLO_TEST_SEED), undefined)
VISTELLO_TEST_SEED := $(shell od -An -N4 -tu4 /dev/urandom | tr -d ' ')
endif
export VISTELLO_TEST_SEED

seed:
	@echo "random tests use VISTELLO_TEST_SEED=$(VISTELLO_TEST_SEED)"

# Format on every file, clang-tidy on the files changed since the last landed main (see scripts/lint).
lint: setup
	./scripts/lint

# clang's lock-rule analysis over every source file (syntax only, so it takes a minute or two).
test-thread-safety: setup
	./scripts/check-thread-safety $(JOBS)

# Format and lint, the lock rules, then all tests in the default build, then the suite under ASan+UBSan
# and under TSan.
test: seed lint test-thread-safety test-default test-asan test-tsan

bench: build
	./bench/run

# Shares the bundled sample with the extension as a user would (window when there is a display, else
# headless), closes the card as soon as it can, and says where the file landed.
DEMO_SAMPLE := samples/tone-440hz.ogg
DEMO_FOLDER = $${XDG_DATA_HOME:-$$HOME/.local/share}/app-groups/group.com.vistello.app/imported-music
demo: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS) --target vistello-share
	./build/default/extension/VistelloShare.appex/vistello-share --auto-close --timeout 60 $(DEMO_SAMPLE)
	@echo "Imported: $(DEMO_FOLDER)/$(notdir $(DEMO_SAMPLE))"
	@ls -l "$(DEMO_FOLDER)/$(notdir $(DEMO_SAMPLE))"

clean:
	rm -rf build
