# make run        installs what is missing, builds, and plays the intro
# make test       the same set-up, then every test
# make bench      the benchmarks and the whole-timeline cost comparison
# make install    installs under PREFIX (default /usr/local), honouring DESTDIR
# make uninstall  removes what make install put there
# make deb        the Debian package of the working tree, checked by lintian, in build-deb/
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DEBS ?= build-deb

.PHONY: all build run test bench install uninstall preview clean deb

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
	rm -rf $(BUILD) $(BUILD)-bench $(DEBS)

# The package is built from a copy of what `git add -A` would take: the tracked
# files as they are in the working tree and the new files that are not
# ignored, so local changes are in it and build folders are not. The copy is
# named as dpkg-source names a source tree, and the outer make's flags stay
# out of the package build, which sets its own parallelism.
DEBS_SOURCE = $(DEBS)/sumbria-${shell sed -n '1s/^sumbria (\([^)]*\)).*/\1/p' debian/changelog}

deb:
	@tools/setup deb
	@git rev-parse --is-inside-work-tree >/dev/null
	rm -rf $(DEBS)
	mkdir -p $(DEBS_SOURCE)
	git ls-files -z --cached --others --exclude-standard --deduplicate | \
	  xargs -0 sh -c 'for f; do if [ -e "$$f" ] || [ -L "$$f" ]; then printf "%s\0" "$$f"; fi; done' - | \
	  tar --null --no-recursion -T - -cf - | tar -xf - -C $(DEBS_SOURCE)
	cd $(DEBS_SOURCE) && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL dpkg-buildpackage -us -uc -J$(JOBS)
	lintian --fail-on error,warning --display-info --pedantic $(DEBS)/*.changes
	@ls $(DEBS)/*.deb
