# Entry points; the work is done by CMake presets and the scripts under scripts/.
PRESET ?= debug
JOBS ?= 2

.PHONY: deps build test run bench asan tsan format clean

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
