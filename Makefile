# Thin wrapper over CMake. Every target sets up a fresh Debian 12 or 13 machine first, with only
# the packages it needs: `make run` and `make install` the program's own, `make build` those and
# what building the tests and benchmarks takes, `make test` and the other test runs all of them.
JOBS ?= $(shell nproc)
CTEST_JOBS ?= $(JOBS)
BUILD ?= build
# The program alone, configured without tests and benchmarks so that their packages are not needed.
RUN_BUILD ?= build-run
# Extra arguments for every CMake configure step (a build folder is configured once, when it is
# first made), e.g. CMAKE_ARGS=-DISOTERRA_WERROR=ON.
CMAKE_ARGS ?=
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
# The browser build: WEB_WORK holds its CMake tree and zlib's source, WEB_BUILD only the
# static files a web server serves.
WEB_BUILD ?= build-web
WEB_WORK ?= build-wasm

.PHONY: all deps deps-run deps-build deps-web deps-deb web build run test test-sanitize test-scalar bench bench-web fuzz \
  fuzz-short soak soak-sanitize install uninstall deb clean

all: build

deps:
	@bash scripts/install-deps test

deps-run:
	@bash scripts/install-deps run

deps-deb:
	@bash scripts/install-deps deb

# What `make build` installs; `make test`, which goes on to run every test, takes the whole test
# list through it, in one go.
BUILD_DEPS = build
test: BUILD_DEPS = test

deps-build:
	@bash scripts/install-deps $(BUILD_DEPS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

build: deps-build $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(RUN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(RUN_BUILD) -DCMAKE_BUILD_TYPE=Release -DISOTERRA_TESTS=OFF -DISOTERRA_BENCH=OFF $(CMAKE_ARGS)

deps-web:
	@bash scripts/install-deps web

# Debian's emscripten finds its JavaScript optimiser's parser (acorn) only there.
$(WEB_WORK)/CMakeCache.txt:
	bash scripts/fetch-zlib-source $(WEB_WORK)/zlib-src
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_WORK) -DCMAKE_BUILD_TYPE=Release \
	  -DISOTERRA_ZLIB_SOURCE=$(abspath $(WEB_WORK))/zlib-src/zlib $(CMAKE_ARGS)

# The folder is put together beside its old self and swapped in, so no stale file stays.
web: deps-web $(WEB_WORK)/CMakeCache.txt
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_WORK) -j $(JOBS)
	rm -rf $(WEB_BUILD).new
	cmake --install $(WEB_WORK) --prefix $(abspath $(WEB_BUILD)).new
	rm -rf $(WEB_BUILD)
	mv $(WEB_BUILD).new $(WEB_BUILD)

run: deps-run $(RUN_BUILD)/CMakeCache.txt
	cmake --build $(RUN_BUILD) -j $(JOBS) --target isoterra
	cd assets && ../$(RUN_BUILD)/isoterra

# The web build's exactness tests run here only: the sanitizer and scalar runs skip them.
test: build web
	cd $(BUILD) && ISOTERRA_WEB_BUILD=$(abspath $(WEB_BUILD)) ISOTERRA_WEB_WORK=$(abspath $(WEB_WORK)) ctest -j $(CTEST_JOBS) --output-on-failure --timeout 900
	$(MAKE) fuzz-short

build-sanitize/CMakeCache.txt:
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" -DISOTERRA_SANITIZE=ON $(CMAKE_ARGS)

test-sanitize: deps build-sanitize/CMakeCache.txt
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ctest -j $(CTEST_JOBS) --output-on-failure -LE 'web|package' --timeout 1800

build-scalar/CMakeCache.txt:
	cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=Release -DISOTERRA_SCALAR_ONLY=ON -DISOTERRA_BENCH=OFF $(CMAKE_ARGS)

# The scalar reference build: every fast path switched off, the unit tests run once on it.
test-scalar: deps build-scalar/CMakeCache.txt
	cmake --build build-scalar -j $(JOBS)
	cd build-scalar && ctest -j $(CTEST_JOBS) --output-on-failure -LE 'e2e|soak|web|package' --timeout 900

bench: build
	@for b in $(BUILD)/bench/*_bench; do echo "== $$b"; (cd assets && ../$$b) || exit 1; done

# The WebAssembly build's figures beside the native tool's, AVX2 and SSE4.1.
bench-web: build web
	python3 bench/wasm_ratios.py $(BUILD)/isoterra-tool $(WEB_BUILD)/isoterra-tool.js assets

build-fuzz/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

fuzz: deps build-fuzz/CMakeCache.txt
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run-fuzzer build-fuzz $(FUZZ_SECONDS)

fuzz-short: deps build-fuzz/CMakeCache.txt
	cmake --build build-fuzz -j $(JOBS)
	bash fuzz/run-fuzzer build-fuzz 30

soak: build
	cd $(BUILD) && ISOTERRA_SOAK_FRAMES=100000 ctest -L soak --output-on-failure --timeout 3600

# The same 100,000 frames under the sanitizers: about half an hour on a fast machine.
soak-sanitize: deps build-sanitize/CMakeCache.txt
	cmake --build build-sanitize -j $(JOBS)
	cd build-sanitize && ASAN_OPTIONS=abort_on_error=1:detect_leaks=1 \
	  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  ISOTERRA_SOAK_FRAMES=100000 ctest -L soak --output-on-failure --timeout 7200

# The programs alone, from the run build: an install needs no test package. DESTDIR stages it.
install: deps-run $(RUN_BUILD)/CMakeCache.txt
	cmake --build $(RUN_BUILD) -j $(JOBS) --target isoterra isoterra-tool
	bash scripts/install-tree install $(RUN_BUILD) $(PREFIX)

# Removes what the last install from $(RUN_BUILD) put in place, by its manifest.
uninstall:
	bash scripts/install-tree uninstall $(RUN_BUILD)

# isoterra_VERSION_ARCH.deb with its .buildinfo and .changes in build-deb/, and beside them
# isoterra-dbgsym_VERSION_ARCH.deb, the debugging symbols.
deb: deps-deb
	JOBS=$(JOBS) bash scripts/make-deb build-deb

clean:
	rm -rf $(BUILD) $(RUN_BUILD) build-sanitize build-scalar build-fuzz $(WEB_BUILD) $(WEB_WORK) build-deb
