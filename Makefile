# Entry points; the work is done by CMake presets and the scripts under scripts/.
PRESET ?= debug
JOBS ?= 2

.PHONY: deps build test run testnet bench asan tsan format clean

deps:
	scripts/install-deps

build: deps
	cmake --preset $(PRESET) >/dev/null
	cmake --build --preset $(PRESET) -j$(JOBS)

# Installs what is missing, builds, and runs every test (unit, layering check, functional, browser).
test: build
	ctest --preset $(PRESET) -j$(JOBS)

# Builds the release node and starts a mining node on ./data, listening on 127.0.0.1:8080.
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd
	scripts/run-node

# Builds the release node and starts N nodes (default 3) on loopback, joined to each other, under
# ./testnet; `scripts/testnet status` and `scripts/testnet stop` follow them up.
N ?= 3
testnet: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target norvd
	scripts/testnet $(N)

bench:
	scripts/install-deps --bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS)
	scripts/run-benchmarks

asan:
	$(MAKE) test PRESET=asan

tsan:
	$(MAKE) test PRESET=tsan

format:
	clang-format -i $$(git ls-files 'src/*.h' 'src/*.cc' 'bench/*.cc')

clean:
	rm -rf build
