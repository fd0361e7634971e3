# Top-level entry points: `make run` and `make test`.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 20
CMAKE_FLAGS ?=

.PHONY: deps build run test test-main test-asan test-rtsan fuzz bench snapshots clean

deps:
	@bash scripts/install-deps

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/app/quillotone $(ARGS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600
	$(MAKE) --no-print-directory test-rtsan
	$(MAKE) --no-print-directory test-asan
	$(MAKE) --no-print-directory fuzz

# The whole signal chain under RealtimeSanitizer: any allocation, lock or blocking call inside an IO
# cycle is reported and fails the run.
test-rtsan: build
	@test -x $(BUILD)/tests/io_cycle_under_rtsan || { echo "io_cycle_under_rtsan not built: the RealtimeSanitizer runtime (libclang-rt-19-dev) is missing"; exit 1; }
	RTSAN_OPTIONS=symbolize=0 $(BUILD)/tests/io_cycle_under_rtsan

# The engine and platform tests again, under AddressSanitizer and UndefinedBehaviorSanitizer. PipeWire's
# plugins stay loaded to the end (PIPEWIRE_DLCLOSE=false): what a plugin keeps in its own globals would
# otherwise count as lost once it is unloaded, though nothing of ours holds it.
test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILL_SANITIZE=ON -DQUILL_ENGINE_ONLY=ON -DQUILL_DEBUG_INFO=1
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && PIPEWIRE_DLCLOSE=false ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 900

# The readers of the settings and scenes files, of the stored user presets, of the session manager's two
# memory files (WirePlumber 0.4's restore-stream, 0.5's stream-properties), of our remembered-outputs.json and
# of the JACK give-back file (jack-links.json)
# under libFuzzer (clang, AddressSanitizer and UndefinedBehaviorSanitizer), each for FUZZ_SECONDS from the
# seed files in fuzz/corpus. A crash, a hang or a sanitizer report fails; the reproducer is left in
# $(FUZZ_BUILD)/findings.
FUZZ_READERS = settings scene presets restore_stream stream_properties remembered_outputs jack_links
fuzz: deps
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILL_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(patsubst %,fuzz_%_file,$(FUZZ_READERS))
	@set -e; for t in $(FUZZ_READERS); do \
		case $$t in settings) seeds=fuzz/corpus/settings;; scene) seeds=fuzz/corpus/scenes;; presets) seeds=fuzz/corpus/presets;; \
			*) seeds=fuzz/corpus/$$(echo $$t | tr _ -);; esac; \
		work=$(FUZZ_BUILD)/corpus/$$t; mkdir -p $$work $(FUZZ_BUILD)/findings; \
		echo "fuzzing the $$t file reader for $(FUZZ_SECONDS) s"; \
		ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		$(FUZZ_BUILD)/fuzz/fuzz_$${t}_file $$work $$seeds -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
			-rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 \
			-artifact_prefix=$(FUZZ_BUILD)/findings/$$t- 2>$(FUZZ_BUILD)/fuzz-$$t.log \
			|| { tail -n 60 $(FUZZ_BUILD)/fuzz-$$t.log; exit 1; }; \
		grep -E '^(stat::number_of_executed_units|Done)' $(FUZZ_BUILD)/fuzz-$$t.log || true; \
	done

bench: deps
	cmake -S . -B $(BUILD)-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILL_BENCH=ON
	cmake --build $(BUILD)-bench -j $(JOBS)
	@for b in $(BUILD)-bench/bench/bench_*; do \
		[ -x "$$b" ] || continue; \
		case "$$b" in \
			*pipewire*) bash tests/platform/audioserver/pipewire/private_daemon.sh "$$b";; \
			*) "$$b";; \
		esac; \
	done

# Pictures of every window and kit piece in each look, for people to look at (not a test).
snapshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/tools/snapshots $(BUILD)/snapshots
	QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" $(BUILD)/tools/visuals_snapshots $(BUILD)/snapshots/visuals

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BUILD)-bench
