# A front to the CMake presets. Each target installs what it lacks, and builds what it needs.
#
#   make run [CLIP=path]                    print a clip's summary
#   make test [PRESET=asan] [ONLY=regex]    presets: release, asan, tsan, arm64
#   make fuzz [CONTAINER=mkv] [SECONDS=300]
#   make bench
#   make check-install                      build the README's client against an installed copy
#   make format, make lint

CLIP ?= examples/clip.mp4
PRESET ?= release
SECONDS ?= 300
JOBS ?= $(shell nproc)

packages_asan = clang
packages_tsan = clang
packages_arm64 = arm64
sources = git ls-files --cached --others --exclude-standard

# $(call build,PRESET,TARGET)
build = cmake --preset $(1) --log-level=WARNING >/dev/null && cmake --build build/$(1) -j $(JOBS) --target $(2)

.PHONY: run test fuzz bench check-install format lint
.SILENT:

run:
	scripts/install-packages build
	$(call build,release,sarnprobe) >&2
	build/release/bin/sarnprobe "$(CLIP)"

test:
	scripts/install-packages build clips $(packages_$(PRESET))
	$(call build,$(PRESET),all)
	ctest --test-dir build/$(PRESET) -j $(JOBS) --output-on-failure --progress --no-tests=error -R "$(or $(ONLY),.)"

fuzz:
	scripts/install-packages build clang
	test -d build/seeds/$(CONTAINER) || $(MAKE) test
	$(call build,fuzz,sarnfuzz)
	scripts/fuzz $(SECONDS) $(CONTAINER)

bench:
	scripts/install-packages build bench
	$(call build,release,sarnbench)
	build/release/bin/sarnbench

check-install:
	scripts/install-packages build clips
	$(call build,release,sarnparser_lite)
	scripts/check-install

format:
	scripts/install-packages lint
	$(sources) '*.h' '*.cpp' | xargs clang-format -i

# Tests are left to the compilers and the sanitizers: GoogleTest's macros make clang-tidy slow and noisy.
lint:
	scripts/install-packages build clang lint
	$(sources) '*.h' '*.cpp' | xargs clang-format --dry-run -Werror
	cmake --preset fuzz --log-level=WARNING >/dev/null
	$(sources) $(or $(ONLY),parser platform examples fuzz) | grep '\.cpp$$' | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p build/fuzz --quiet --extra-arg=-fno-caret-diagnostics
