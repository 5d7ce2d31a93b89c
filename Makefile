# The two commands of the README, and a few more. Each installs what the machine lacks first.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 30

.PHONY: run install test build deps bench fuzz tsan clean

deps:
	scripts/install-deps

# The application alone: tests and benchmarks are built by the targets that run them.
build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target application

# The desktop entry, icon and package type for the current user, pointing at the built program.
install: build
	scripts/install-desktop-entry build/default/lumenwick

run: install
	build/default/lumenwick

test: deps
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	scripts/test-session ctest --test-dir build/ci --output-on-failure -j $(JOBS)

bench: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	@set -e; for b in build/default/bench/*Bench; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b"; done

# The fuzz targets accept the same system-library leaks as the tests (sanitizers/lsan.supp); a
# target's own options, if any, stand in fuzz/<Name>.options. Every
# target runs even when an earlier one finds something; the inputs that fail are kept under
# build/fuzz/artifacts and the run fails at the end, naming the targets.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	@failed=""; mkdir -p build/fuzz/artifacts; \
	for f in build/fuzz/fuzzers/*Fuzzer; do [ -x "$$f" ] || continue; \
	  name=$$(basename "$$f" Fuzzer); corpus=fuzz/corpus/$$name; work=build/fuzz/corpus/$$name; \
	  mkdir -p "$$work"; echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/sanitizers/lsan.supp:print_suppressions=0 \
	  "$$f" -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 -print_final_stats=1 \
	    $$( [ -f "fuzz/$$name.options" ] && cat "fuzz/$$name.options" ) \
	    -artifact_prefix=build/fuzz/artifacts/$$name- "$$work" $$( [ -d "$$corpus" ] && echo "$$corpus" ) \
	    || failed="$$failed $$name"; \
	done; \
	if [ -n "$$failed" ]; then echo "== findings in:$$failed (inputs in build/fuzz/artifacts)"; exit 1; fi

# The test programs of the threaded components (queues, loopback layer, loopback output, feed
# sender and receiver, pump, movie engine, monitor) under ThreadSanitizer. A race report fails the
# program (ThreadSanitizer's exit code); sanitizers/tsan.supp holds what lies outside our code.
# Warnings are not errors in this preset: GCC warns that ThreadSanitizer does not model the
# atomic_thread_fence inside asio's headers, and -O1 with instrumentation adds false
# maybe-uninitialized warnings. The programs run one at a time: the movie engine's tests hold it
# to real time, and ThreadSanitizer's slowdown leaves no room for programs running beside them.
TSAN_TESTS = Platform_SerialQueueTests Platform_MainThreadTests Platform_LoopbackTests \
	WickCore_LoopbackOutputTests WickCore_PresentationFeedServerTests WickCore_PresentationFeedClientTests \
	WickCore_PresentationVideoPumpTests Platform_MovieEngineTests WickUI_PresentationMonitorTests \
	WickUI_PresentationMonitorServiceTests Platform_KeyringCallTests
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TESTS)
	TSAN_OPTIONS="suppressions=$(CURDIR)/sanitizers/tsan.supp history_size=4 second_deadlock_stack=1" \
	  scripts/test-session ctest --test-dir build/tsan --output-on-failure -j 1 \
	  -R '^($(subst $(eval) ,|,$(subst _,\.,$(TSAN_TESTS))))$$'

clean:
	rm -rf build
