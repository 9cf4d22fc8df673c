# Thin wrappers; see README.md.
BUILD_RELEASE ?= build/release
BUILD_TEST    ?= build/test
BUILD_BENCH   ?= build/bench
BUILD_DEB     ?= build/deb
BUILD_FUZZ    ?= build/fuzz
FUZZ_CXX      ?= clang++-19
# Seconds each fuzz target runs: FUZZ_SECONDS for `make fuzz`, FUZZ_CHECK_SECONDS for
# the short bounded run of `make test`.
FUZZ_SECONDS       ?= 60
FUZZ_CHECK_SECONDS ?= 15
JOBS          ?= $(shell nproc)
CONFIG        ?= examples/quarlo.toml
# Builds of one tree share their ccache entries whatever their directory (build/release
# and build/deb compile the same objects).
export CCACHE_BASEDIR   ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: deps test-deps build build-test test unit e2e test-cluster run bench bench-deps bench-cluster clean deb package-test build-fuzz fuzz fuzz-check

# Only what building and running need; test-deps adds the test frameworks and clients.
deps:
	scripts/install-deps

test-deps:
	scripts/install-deps --test

$(BUILD_RELEASE)/build.ninja:
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_TESTS=OFF -DQUARLO_UNITY=ON

$(BUILD_TEST)/build.ninja:
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DQUARLO_SANITIZE=ON

build: deps $(BUILD_RELEASE)/build.ninja
	cmake --build $(BUILD_RELEASE) -j $(JOBS) --target quarlo

build-test: test-deps $(BUILD_TEST)/build.ninja
	cmake --build $(BUILD_TEST) -j $(JOBS)

unit: build-test
	cd $(BUILD_TEST) && ctest --output-on-failure

# The JavaScript clients of the end-to-end suite, reinstalled when the lock file changes.
JS_E2E := tests/e2e/js
$(JS_E2E)/node_modules/.package-lock.json: $(JS_E2E)/package.json $(JS_E2E)/package-lock.json | test-deps
	cd $(JS_E2E) && npm ci --no-audit --no-fund

e2e: build-test $(JS_E2E)/node_modules/.package-lock.json
	if ls tests/e2e/test_*.py >/dev/null 2>&1; then QUARLO_BIN=$(CURDIR)/$(BUILD_TEST)/quarlo /usr/bin/python3 -m pytest -q tests/e2e; else echo "no end-to-end tests yet"; fi

# The Debian package $(BUILD_DEB)/quarlo_<version>_amd64.deb (see docs/deployment.md). Its
# objects are compiled like the release build's, so ccache serves them from either.
$(BUILD_DEB)/build.ninja:
	cmake -S . -B $(BUILD_DEB) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_TESTS=OFF -DQUARLO_UNITY=ON -DCMAKE_INSTALL_PREFIX=/usr

deb: $(BUILD_DEB)/build.ninja
	scripts/install-deps dpkg-dev file
	cmake --build $(BUILD_DEB) -j $(JOBS)
	rm -f $(BUILD_DEB)/quarlo_*.deb
	cd $(BUILD_DEB) && cpack -G DEB

package-test: test-deps deb
	QUARLO_DEB=$$(ls $(CURDIR)/$(BUILD_DEB)/quarlo_*_amd64.deb) /usr/bin/python3 -m pytest -q tests/package

test: unit e2e package-test fuzz-check

# Two instances over one local directory and over a GlusterFS replica volume mounted
# twice, with HAProxy in front (also part of e2e; the GlusterFS half needs root and
# /dev/fuse and is skipped, saying why, without them).
test-cluster: build-test
	QUARLO_BIN=$(CURDIR)/$(BUILD_TEST)/quarlo /usr/bin/python3 -m pytest -q -rs tests/e2e/test_two_instances.py

# The libFuzzer targets (fuzz/README.md): clang, in a build directory of their own.
$(BUILD_FUZZ)/build.ninja:
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) -DQUARLO_FUZZ=ON -DQUARLO_TESTS=OFF

build-fuzz: test-deps $(BUILD_FUZZ)/build.ninja
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets

fuzz: build-fuzz
	BUILD_FUZZ=$(BUILD_FUZZ) scripts/fuzz run $(FUZZ_SECONDS)

fuzz-check: build-fuzz
	BUILD_FUZZ=$(BUILD_FUZZ) scripts/fuzz check $(FUZZ_CHECK_SECONDS)

run: build
	$(BUILD_RELEASE)/quarlo -c $(CONFIG)

# Quarlo beside nginx, nginx WebDAV and s3rver: bench/results/report.md (see bench/README.md).
bench-deps:
	scripts/install-deps --test nginx wrk gnuplot-nox libcurl4-openssl-dev strace

$(BUILD_BENCH)/build.ninja:
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARLO_TESTS=OFF -DQUARLO_UNITY=ON -DQUARLO_BENCH=ON

bench/peers/node_modules/.package-lock.json: bench/peers/package-lock.json
	cd bench/peers && npm ci --no-audit --no-fund

bench: bench-deps $(BUILD_BENCH)/build.ninja bench/peers/node_modules/.package-lock.json
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target quarlo quarlo-loadgen
	/usr/bin/python3 bench/run.py --build $(BUILD_BENCH)

# One instance against two behind HAProxy, on a GlusterFS volume made on this machine
# (the harness of test-cluster; needs root and /dev/fuse).
bench-cluster: bench-deps $(BUILD_BENCH)/build.ninja
	cmake --build $(BUILD_BENCH) -j $(JOBS) --target quarlo quarlo-loadgen
	/usr/bin/python3 bench/scale_out.py --build $(BUILD_BENCH)

clean:
	rm -rf build
