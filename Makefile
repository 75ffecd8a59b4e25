# make run        installs what is missing, builds, and plays the intro
# make test       the same set-up, then every test
# make bench      the benchmarks and the whole-timeline cost comparison
# make install    installs under PREFIX (default /usr/local), honouring DESTDIR
# make uninstall  removes what make install put there
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all build run test bench install uninstall preview clean

all: build

build:
	@tools/setup run
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	cd $(BUILD)/bin && ./intro

test:
	@tools/setup test
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench:
	@tools/setup bench
	cmake -S . -B $(BUILD)-bench -DCMAKE_BUILD_TYPE=Release -DSUMBRIA_TESTS=OFF \
	  -DSUMBRIA_BENCHMARKS=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD)-bench -j $(JOBS)
	bench/run $(BUILD)-bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

uninstall:
	tools/uninstall $(BUILD)

preview:
	@tools/setup preview
	@$(MAKE) --no-print-directory build
	tools/record-preview $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-bench
