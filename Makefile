# Entry points; the work is done by CMake presets and the scripts under scripts/.
PRESET ?= debug
JOBS ?= 2

.PHONY: deps build test checks run testnet deb install bench bench-engine soak kill-cycles network-sim network-sim-hosts fuzz asan tsan format clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j$(JOBS)

# Installs what is missing, builds, and runs every test (unit, layering check, functional, browser).
test: build
	ctest --preset $(PRESET) -j$(JOBS)

# The further checks CI runs after `make test`: the node and wallet built with clang's
# thread-safety analysis (warnings as errors), and the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer (the full sanitizer suites are `make asan` and `make tsan`).
UNIT_TESTS = base_test crypto_test core_test chain_test http_test norvd_test norvctl_test \
             norv_testing_test
checks:
	scripts/install-deps --checks
	cmake --preset thread-safety -DNORV_WERROR=ON >/dev/null
	cmake --build --preset thread-safety -j$(JOBS) --target norvd norvctl
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j$(JOBS) --target $(UNIT_TESTS)
	ctest --preset asan -L unit -j$(JOBS)

# Builds the release node and wallet and starts a mining node on ./data, listening on 127.0.0.1:8080.
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd norvctl
	scripts/run-node

# Builds the release node and starts N nodes (default 3) on loopback, joined to each other, under
# ./testnet; `scripts/testnet status` and `scripts/testnet stop` follow them up.
N ?= 3
testnet: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd
	scripts/testnet $(N)

# Builds the release node and wallet and packs them, with the norvd service, the man pages and the
# README, into build/deb/norv_<version>_<arch>.deb (scripts/make-deb, from packaging/deb/).
deb: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd norvctl
	scripts/make-deb build/release/src build/deb

# Installs the release node and wallet, their manual pages and norvctl's bash completion under
# PREFIX (default /usr/local; DESTDIR stages them elsewhere).
PREFIX ?= /usr/local
install: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd norvctl
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1 \
	  $(DESTDIR)$(PREFIX)/share/bash-completion/completions
	install -m 0755 build/release/src/norvd build/release/src/norvctl $(DESTDIR)$(PREFIX)/bin/
	for page in norvd.1 norvctl.1; do \
	  sed "s/@UPSTREAM_VERSION@/$$(build/release/src/norvd -version | cut -d' ' -f2)/" \
	    packaging/deb/$$page >$(DESTDIR)$(PREFIX)/share/man/man1/$$page; \
	done
	install -m 0644 packaging/bash-completion/norvctl \
	  $(DESTDIR)$(PREFIX)/share/bash-completion/completions/norvctl
bench:
	scripts/install-deps --bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS)
	scripts/run-benchmarks

# The chain engine's figures in one run, beside their aims (bench/engine.sh; QUICK=1 leaves out the
# million-account start-up, whose chain takes about 10 minutes to build the first time).
bench-engine:
	scripts/install-deps --bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd norvctl submit_load make_datadir \
	  make_fresh_chain memory_parts
	bench/engine.sh $(if $(QUICK),--quick)

# Five nodes on loopback built with a sanitizer (SANITIZER=asan, the default, or tsan) under load,
# SIGKILLs and a hostile peer for DURATION seconds (default 1800), then the end checks. Not part of
# `make test`; see bench/README.md.
SANITIZER ?= asan
DURATION ?= 1800
soak:
	scripts/install-deps --bench
	cmake --preset $(SANITIZER) >/dev/null
	cmake --build --preset $(SANITIZER) -j$(JOBS) --target norvd
	NORVD=build/$(SANITIZER)/src/norvd python3 bench/soak.py --duration $(DURATION)

# A network of many release nodes on 127.0.1.x: block propagation, per-node cost and a partition
# drill at each size in N (default 8 16 32 64); see bench/README.md.
network-sim: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd
	python3 bench/network_sim.py --nodes $(if $(filter command line,$(origin N)),$(N),8 16 32 64)

# The same with one host (network namespace) per node on 40 ms links with jitter and loss (root).
network-sim-hosts: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd
	python3 bench/network_sim.py --hosts --nodes $(if $(filter command line,$(origin N)),$(N),16 32)

# CYCLES SIGKILL/restart cycles (default 300) of one node while it mines, syncs and reorganises,
# in ROUNDS runs on new data directories (default 4), so that difficulty stays within reach.
CYCLES ?= 300
ROUNDS ?= 4
kill-cycles: build
	NORVD=build/$(PRESET)/src/norvd python3 bench/kill_cycles.py --cycles $(CYCLES) --rounds $(ROUNDS)

# The libFuzzer targets under test/fuzz (clang), FUZZ_SECONDS each (default 60).
FUZZ_SECONDS ?= 60
fuzz:
	test/fuzz/run.sh $(FUZZ_SECONDS)

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

format:
	clang-format -i $$(git ls-files 'src/*.h' 'src/*.cc' 'bench/*.cc')

clean:
	rm -rf build
