# The front door: `make run` serves the demo level, `make test` runs every test.
#
#   make run     optimized build in build-release/, demo content in game/, server on port 27500
#                (game/keys.txt is made with korvath-keygen when missing; ARGS="..." go to the server)
#   make test    sanitizer build in build/ (AddressSanitizer + UndefinedBehaviorSanitizer), whole suite
#   make bench   optimized benchmarks, figures printed (see BENCHMARKS.md)
#   make soak    the reliability scenarios at full length under the sanitizers (see RELIABILITY.md)
#   make format  formats every C++ source with the project's .clang-format (make test checks it)
#   make install every program, the documentation, the demo game tree and the service files
#                under PREFIX (default /usr/local), staged under DESTDIR when it is set
#   make package a Debian package for /usr, built with CPack in build-package/
#   make fuzz    clang libFuzzer build in build-fuzz/, each fuzzer run FUZZ_TIME seconds (see fuzz/README.md)

JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
BUILD     ?= build
RELEASE   ?= build-release
PACKAGE_BUILD ?= build-package
PREFIX    ?= /usr/local
DEB_PKGS  := g++ cmake make pkg-config clang-format libgtest-dev libgmock-dev libbenchmark-dev libgcrypt20-dev lua5.4 nlohmann-json3-dev libsystemd-dev dpkg-dev

.PHONY: all deps build release run test bench game clean fuzz soak format install package

all: build

# Install what the build needs. As root it installs missing packages itself;
# otherwise it prints the one command to run and stops.
deps:
	@missing=""; \
	for p in $(DEB_PKGS) $(EXTRA_PKGS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ]; then \
	    echo "installing:$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -q && \
	    DEBIAN_FRONTEND=noninteractive apt-get install -y -q $$missing; \
	  else \
	    echo "missing build dependencies; run:"; \
	    echo "  sudo apt-get update && sudo apt-get install -y$$missing"; \
	    exit 1; \
	  fi; \
	fi

# The build prints only what needs reading: warnings, errors and the tools'
# own lines about what they wrote.
QUIET_CMAKE := --log-level=WARNING -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF

build: deps
	@cmake -S . -B $(BUILD) $(QUIET_CMAKE) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVATH_SANITIZE=ON -DKORVATH_TESTS=ON
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

release: deps
	@cmake -S . -B $(RELEASE) $(QUIET_CMAKE) -DCMAKE_BUILD_TYPE=Release -DKORVATH_SANITIZE=OFF -DKORVATH_TESTS=OFF \
	      -DKORVATH_BENCH=ON -DKORVATH_DEMO_DIR=$(CURDIR)/game -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	@cmake --build $(RELEASE) -j $(JOBS) -- --no-print-directory

# The unit names the installed server, so PREFIX is given when the build is
# configured, not only when it is installed.
install: release
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE)

# The package installs to /usr; its dependencies are read from the binaries.
package: deps
	@cmake -S . -B $(PACKAGE_BUILD) $(QUIET_CMAKE) -DCMAKE_BUILD_TYPE=Release -DKORVATH_SANITIZE=OFF \
	      -DKORVATH_TESTS=OFF -DKORVATH_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS) -- --no-print-directory
	cd $(PACKAGE_BUILD) && cpack

# The demo content: the release build writes game/mp/ from demo/ with the project's own tools.
game: release

# Key material is configuration: each checkout makes its own, never committed.
run: game
	@test -f game/keys.txt || $(RELEASE)/tools/korvath-keygen -o game/keys.txt
	$(RELEASE)/korvath-server -basedir game $(ARGS)

# Passing tests are not listed; failures (with their output), skipped tests and
# the closing summary are.
test: build
	@cd $(BUILD) && { ctest --output-on-failure -j $(JOBS) --timeout 600; echo $$? > Testing/make-test.rc; } \
	  | grep -Ev '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$$'; \
	  exit $$(cat Testing/make-test.rc)

# One scenario at a time, so that their loads do not overlap; figures go to
# $(BUILD)/tests/soak-results/.
soak: build
	cd $(BUILD) && KORVATH_SOAK=long ctest --output-on-failure -L soak -j 1 --timeout 3600

bench: release
	@if [ -d $(RELEASE)/bench ]; then \
	  for b in $(RELEASE)/bench/bench_*; do [ -x "$$b" ] && "$$b" || exit 1; done; \
	else echo "no benchmarks built"; fi

FUZZ_TIME ?= 30
# The fuzzers need clang and its libFuzzer runtime besides the usual packages.
fuzz: EXTRA_PKGS = clang libclang-rt-14-dev
fuzz: deps
	JOBS=$(JOBS) fuzz/run_fuzzers.sh build-fuzz $(FUZZ_TIME)

# Formats every C++ source in place with the project's .clang-format.
format:
	find src client master tools tests bench fuzz \( -name '*.cpp' -o -name '*.h' \) -print0 | xargs -0 clang-format -i

clean:
	rm -rf $(BUILD) $(RELEASE) $(PACKAGE_BUILD)
