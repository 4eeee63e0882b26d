#!/usr/bin/env bash
# The project's two commands:
#   ./zav.sh run    install what is missing, build, run the main job
#   ./zav.sh test   install what is missing, build, run every test (plain and sanitizer builds,
#                   and the queue tests under ThreadSanitizer)
set -euo pipefail
cd "$(dirname "$0")"
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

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
    configure_and_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_BUILD_TESTS=ON -DZAV_BUILD_BENCH=ON
    (cd build && ctest -j "$jobs" --output-on-failure)
    configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DZAV_SANITIZE=ON -DZAV_BUILD_TESTS=ON
    # Mesa's shader-cache writer thread, still busy at exit, can crash LeakSanitizer's
    # thread suspender (seen under ctest only): the sanitizer run compiles without that cache.
    # Its thread suspender also crashes inside libasan while reading some threads'
    # thread-local storage at exit ("Tracer caught signal 11", reproducible under ctest
    # on 2 cores): leak checking skips thread-local storage (use_tls=0). What our threads
    # keep there is also reachable from a global, so no leak report depends on it.
    (cd build-asan && \
      MESA_SHADER_CACHE_DISABLE=true \
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      LSAN_OPTIONS=suppressions="$root/tools/lsan.supp":print_suppressions=0:use_tls=0 \
      UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest -j "$jobs" --output-on-failure)
    # The effect-rule fuzzer (clang, AddressSanitizer) for a bounded time; its
    # output goes to build-fuzz/fuzz.log and is shown only when it finds something.
    configure_and_build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAV_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    mkdir -p build-fuzz/corpus build-fuzz/artifacts
    if ! ASAN_OPTIONS=detect_leaks=1 \
      LSAN_OPTIONS=suppressions="$root/tools/lsan.supp":print_suppressions=0 \
      build-fuzz/bin/zav_rule_fuzzer -max_total_time="${ZAV_FUZZ_SECONDS:-60}" -timeout=30 -rss_limit_mb=4096 \
        -dict=tests/fuzz/rules.dict -artifact_prefix=build-fuzz/artifacts/ \
        build-fuzz/corpus tests/fuzz/corpus >build-fuzz/fuzz.log 2>&1; then
      tail -n 60 build-fuzz/fuzz.log >&2
      echo "effect-rule fuzzer failed; the input is in build-fuzz/artifacts/" >&2
      exit 1
    fi
    grep -E "^Done [0-9]+ runs" build-fuzz/fuzz.log || true
    # The tests of what starts threads (queues, main loop, contexts, media, capture) once more
    # under ThreadSanitizer.
    cmake -S "$root" -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DZAV_TSAN=ON -DZAV_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan -j "$jobs" --target zav_tsan_tests
    (cd build-tsan && \
      TSAN_OPTIONS="suppressions=$root/tools/tsan.supp:halt_on_error=1:second_deadlock_stack=1" \
      ctest -j "$jobs" --output-on-failure)
    ;;
  *)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
