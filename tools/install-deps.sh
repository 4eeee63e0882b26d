#!/usr/bin/env bash
# Installs the Debian packages the project needs; only missing ones, in one apt-get.
#   tools/install-deps.sh run    what building and running the app needs
#   tools/install-deps.sh [test] that, and what the tests, sanitizer runs and benchmarks need
# Run as root on Debian 12. Any failure (not root, apt-get failing, a package that
# cannot be had) exits 1 with one line on standard error that says what.
set -euo pipefail

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

run_packages=(
  build-essential cmake pkg-config
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libpng-dev zlib1g-dev libjpeg62-turbo-dev libgif-dev libexiv2-dev liblcms2-dev
  libcairo2-dev libpixman-1-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libavfilter-dev
)
# libc6-dbg: the names of glibc's own functions that tools/lsan.supp suppresses
# (they show in LeakSanitizer's reports only with glibc's debugging symbols).
# time: GNU time (/usr/bin/time), which the benchmark scripts measure with (their test runs them).
test_packages=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg bc python3 time
  clang libclang-rt-14-dev
  libc6-dbg
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) fail "unknown package set '$1' (run or test)" ;;
esac

# Sets `absent` to the packages of "$@" that are not installed. dpkg-query lists the
# ones it knows with their status and exits 1 when it has never heard of one (on a new
# machine, most of them): both kinds are missing. Any other status is a failure.
absent=()
find_absent() {
  local listing status=0 installed p
  listing=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null) || status=$?
  [ "$status" -le 1 ] || fail "dpkg-query failed (exit $status)"
  installed=$(awk '$NF == "installed" && $(NF - 1) == "ok" {print $1}' <<<"$listing")
  absent=()
  for p in "$@"; do
    grep -qxF "$p" <<<"$installed" || absent+=("$p")
  done
}

find_absent "${packages[@]}"
[ ${#absent[@]} -gt 0 ] || exit 0
missing=("${absent[@]}")

echo "Installing: ${missing[*]}"
uid=$(id -u) || fail "cannot tell the user id"
[ "$uid" = 0 ] || fail "missing packages (${missing[*]}) and not root; run as root"
export DEBIAN_FRONTEND=noninteractive
status=0
apt-get update || status=$?
[ "$status" -eq 0 ] || fail "apt-get update failed (exit $status)"
apt-get install -y --no-install-recommends "${missing[@]}" || status=$?
[ "$status" -eq 0 ] || fail "apt-get install failed (exit $status) for: ${missing[*]}"
# apt-get can succeed and still leave one out (a name that only another package provides).
find_absent "${missing[@]}"
[ ${#absent[@]} -eq 0 ] || fail "still not installed after apt-get: ${absent[*]}"
