#!/usr/bin/env bash
# The project's two commands:
#   ./zav.sh run    install what is missing, build, run the main job
#   ./zav.sh test   install what is missing, build, run every test (plain and sanitizer builds,
#                   and the tests of whatever starts threads under ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# Each stage's start on stderr, with the time since the command started.
stage() { echo "== $1 ($((SECONDS / 60)) min $((SECONDS % 60)) s)" >&2; }

configure_and_build() {  # DIR [CONFIGURE-OPTIONS...] [-- BUILD-OPTIONS...]
  local dir=$1; shift
  local configure=() build=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift && build=("$@")
  cmake -S "$root" -B "$dir" "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${build[@]}"
}

case "${1:-}" in
  run)
    bash tools/install-deps.sh run
    # Only what the main job runs: the app (not the tests or benchmarks).
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_BUILD_TESTS=OFF -DZAV_BUILD_BENCH=OFF \
      -- --target zav-app
    bash tools/main-job.sh build
    ;;
  test)
    bash tools/install-deps.sh test
    # Mesa keeps the shaders it compiled in a cache of the build's own: the plain run fills
    # it and the sanitizer runs, which draw with the same shaders, take them from there
    # (compiling them again under AddressSanitizer's allocator took most of that run).
    export MESA_SHADER_CACHE_DIR="$root/build/mesa-shader-cache"
    # Every build here compiles its sources in batches (ZAV_UNITY_BUILD): most of CI's
    # time went into compiling the same headers over again in every source. Line tables
    # (-g1) are all the test build's product needs for a failure's backtrace.
    stage "plain build"
    configure_and_build build -DZAV_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_BUILD_TESTS=ON -DZAV_BUILD_BENCH=ON \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
    stage "plain tests"
    (cd build && ctest -j "$jobs" --output-on-failure)
    stage "ASan/UBSan build"
    configure_and_build build-asan -DZAV_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DZAV_SANITIZE=ON -DZAV_BUILD_TESTS=ON
    # LeakSanitizer's thread suspender crashes inside libasan while reading some threads'
    # thread-local storage at exit ("Tracer caught signal 11", reproducible under ctest
    # on 2 cores): leak checking skips thread-local storage (use_tls=0). What our threads
    # keep there is also reachable from a global, so no leak report depends on it.
    stage "ASan/UBSan tests"
    (cd build-asan && \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions="$root/tools/lsan.supp":print_suppressions=0:use_tls=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest -j "$jobs" --output-on-failure)
    # The fuzzers (clang, AddressSanitizer, float-to-int overflow checks) for a bounded
    # time each: the effect-rule language, the PNG, JPEG (with EXIF) and GIF decoders,
    # host-script lines and movies (MP4, MOV, MKV through the asset reader and the
    # writer's copy path). A picture or movie fuzzer's memory limit makes a decompression
    # bomb a finding. Output goes to build-fuzz/NAME.log and is shown only when one finds
    # something.
    # Only the fuzzers and what they link (not the pipeline or the editor).
    stage "fuzzer build"
    configure_and_build build-fuzz -DZAV_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -- --target zav_rule_fuzzer zav_png_fuzzer zav_jpeg_fuzzer zav_gif_fuzzer zav_host_script_fuzzer zav_movie_fuzzer
    run_fuzzer() {
      local name=$1 seconds=$2 rss=$3 seeds=$4; shift 4
      mkdir -p "build-fuzz/corpus-$name" build-fuzz/artifacts
      if ! ASAN_OPTIONS=detect_leaks=1 \
        LSAN_OPTIONS=suppressions="$root/tools/lsan.supp":print_suppressions=0 \
        "build-fuzz/bin/zav_${name}_fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb="$rss" \
          -artifact_prefix="build-fuzz/artifacts/$name-" "$@" \
          "build-fuzz/corpus-$name" "$seeds" >"build-fuzz/$name.log" 2>&1; then
        tail -n 60 "build-fuzz/$name.log" >&2
        echo "the $name fuzzer failed; the input is in build-fuzz/artifacts/" >&2
        exit 1
      fi
      grep -E "^Done [0-9]+ runs" "build-fuzz/$name.log" | sed "s/^/$name: /" || true
    }
    stage "fuzzers"
    # The fuzzers run side by side, one a core, each for its own time.
    fuzzers_running=0 fuzzers_failed=0
    fuzzer_ended() { wait -n || fuzzers_failed=1; fuzzers_running=$((fuzzers_running - 1)); }
    start_fuzzer() {
      [ "$fuzzers_running" -lt "$jobs" ] || fuzzer_ended
      run_fuzzer "$@" &
      fuzzers_running=$((fuzzers_running + 1))
    }
    start_fuzzer rule "${ZAV_FUZZ_SECONDS:-60}" 4096 tests/fuzz/corpus -dict=tests/fuzz/rules.dict
    start_fuzzer png "${ZAV_FUZZ_EXTRA_SECONDS:-30}" 2048 tests/fuzz/corpus-png
    start_fuzzer jpeg "${ZAV_FUZZ_EXTRA_SECONDS:-30}" 2048 tests/fuzz/corpus-jpeg
    start_fuzzer gif "${ZAV_FUZZ_EXTRA_SECONDS:-30}" 2048 tests/fuzz/corpus-gif
    start_fuzzer host_script "${ZAV_FUZZ_EXTRA_SECONDS:-30}" 2048 tests/fuzz/corpus-host
    # The movie writer finishes on a worker thread that ends just after it reports: what
    # it frees then would count as a leak of the input, so leaks are looked for at exit.
    start_fuzzer movie "${ZAV_FUZZ_EXTRA_SECONDS:-30}" 2048 tests/fuzz/corpus-movie -detect_leaks=0
    while [ "$fuzzers_running" -gt 0 ]; do fuzzer_ended; done
    [ "$fuzzers_failed" = 0 ] || exit 1
    # The tests of what starts threads (queues and the worker pool, main loop, contexts, media,
    # capture, players and views, movie writing and re-encoding) once more under ThreadSanitizer.
    # Its suppressions name one library only (tools/tsan.supp says why).
    stage "TSan build"
    cmake -S "$root" -B build-tsan -DZAV_UNITY_BUILD=ON -DCMAKE_BUILD_TYPE=Debug -DZAV_TSAN=ON -DZAV_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target zav_tsan_tests
    stage "TSan tests"
    (cd build-tsan && \
      TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
      ctest -j "$jobs" --output-on-failure)
    stage "every stage passed"
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
