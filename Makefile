# KERFAL: a registration door for Remote Access 2.x BBSes, on Linux.
#   make         build the programs (build/bin/kerfal, kfsetup, kfchange)
#   make test    build and run every test, plain and with sanitizers
#   make demo    run a caller through the door on a sample node
#   make bench   the door's figures beside reference programs, in one table
#   make install put the programs, manual pages and sample screens under
#                PREFIX (default /usr/local); DESTDIR=... stages them
#   make fuzz    run every fuzz target for FUZZ_SECONDS (clang, libFuzzer)
#   make docs-pictures  draw the guides' pictures of the sample screens
#                (docs/pictures) with kfnode preview

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# make fuzz: seconds per target, targets run at once, which targets (all).
FUZZ_SECONDS ?= 60
FUZZ_JOBS    ?= 4
FUZZ_TARGETS ?=
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local

# Debian packages the build and the tests need.
DEBS = cmake g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev \
       libtelnet-dev zlib1g-dev libvterm-dev tmux telnet inetutils-telnetd faketime \
       man-db groff-base clang libclang-rt-14-dev libbenchmark-dev strace \
       libansilove-dev libpng-dev

.PHONY: all deps build test test-plain test-asan demo install bench fuzz docs-pictures clean

all: build

deps:
	@missing=""; for p in $(DEBS); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else echo "Please install as root: apt-get install$$missing"; exit 1; fi; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(ASAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKF_SANITIZE=ON

$(FUZZ_BUILD)/CMakeCache.txt: | deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKF_FUZZ=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: test-plain test-asan

# Builds only the programs and the stand-in, showing one line of progress
# (the whole output goes to $(BUILD)/demo-build.log, named when the build
# fails), then a caller goes through the door on a fresh sample node in
# $(BUILD)/demo-node.
demo: deps
	@tools/build-quietly $(BUILD)/demo-build.log \
	  sh -c 'if [ ! -f $(BUILD)/CMakeCache.txt ]; then cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo || exit; fi; cmake --build $(BUILD) -j $(JOBS) --target kfnode'
	@$(BUILD)/bin/kfnode demo

# The programs, their manual pages, the sample door files and the guides
# under $(PREFIX) (bin, share/man/man1, share/kerfal/sample, share/doc/kerfal),
# below $(DESTDIR) when it is set.
install: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kerfal kfsetup kfchange kfnode
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Every benchmark case at its full size, then the table of figures beside
# their references (the test run starts it once, briefly). BENCH_ARGS go to
# kf_bench, e.g. "--kf_lines=16 --kf_records=1000000" for the case of many
# lines, or "--benchmark_filter=ManyLines".
BENCH_ARGS ?=
bench: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kf_bench
	$(BUILD)/bin/kf_bench $(BENCH_ARGS)

# Every fuzz target for FUZZ_SECONDS, FUZZ_JOBS at a time, from its seed
# corpus in fuzz/corpus; what it finds lands in $(FUZZ_BUILD)/fuzz-found.
fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_JOBS) $(FUZZ_TARGETS)

# The pictures in README.md and docs/SYSOP.md: the sample's screens as the
# door sends them to a caller, drawn by kfnode preview (a test checks that
# they are current).
docs-pictures: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target kfnode
	$(BUILD)/bin/kfnode preview tools/kfnode/sample docs/pictures

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
