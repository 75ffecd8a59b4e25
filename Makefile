# make run        installs what is missing, builds the program, and plays the intro
#                 (options in ARGS, as in make run ARGS='--size=auto --fps=25')
# make test       the same set-up and the test packages, then every test
# make bench      the benchmarks and the whole-timeline cost comparison
# make install    installs under PREFIX (default /usr/local), honouring DESTDIR
# make uninstall  removes what make install put there
# make deb        the Debian package of the working tree, checked by lintian, in build-deb/
# make preview    records a run (--record) and renders the README's preview from it
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DEBS ?= build-deb
ARGS ?=
# Where make run keeps what it would otherwise print before the banner.
RUN_LOG = $(BUILD)/make-run.log
# Without GoogleTest (which only make test installs) the tests are left out.
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
  $(if $(wildcard /usr/include/gtest/gtest.h),,-DSUMBRIA_TESTS=OFF) $(CMAKE_FLAGS)

.PHONY: all build run test bench install uninstall preview clean deb

all: build

build:
	@tools/setup run
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Only the program is built, quietly. Ctrl-C ends the intro as it ends it
# anywhere, with no word from make: the recipe's shell outlives the signal
# (a trap, which the intro does not inherit as an ignored signal) and says
# the intro ended well.
run:
	@SUMBRIA_SETUP_LOG=$(RUN_LOG) tools/setup run
	@mkdir -p $(BUILD)
	@echo "Building the intro (its log: $(RUN_LOG))..."
	@{ $(CONFIGURE) && cmake --build $(BUILD) -j $(JOBS) --target intro; } >>$(RUN_LOG) 2>&1 || \
	  { tail -n 20 $(RUN_LOG); echo "The build failed; all of it is in $(RUN_LOG)."; exit 1; }
	@cd $(BUILD)/bin && trap true INT && ./intro $(ARGS); \
	  status=$$?; if [ $$status -eq 130 ]; then exit 0; fi; exit $$status

test:
	@tools/setup test
	@$(MAKE) --no-print-directory build CMAKE_FLAGS="-DSUMBRIA_TESTS=ON $(CMAKE_FLAGS)"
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
