#!/usr/bin/env bash
# Installs the Debian packages the project needs; only missing ones, in one apt-get.
#   tools/install-deps.sh run    what building and running the app needs
#   tools/install-deps.sh [test] that, and what the tests, sanitizer runs and benchmarks need
# Run as root on Debian 12.
set -euo pipefail

run_packages=(
  build-essential cmake pkg-config
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  libpng-dev libjpeg62-turbo-dev libgif-dev libexiv2-dev
  libcairo2-dev libpixman-1-dev nlohmann-json3-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
)
test_packages=(
  git libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg bc python3
  clang libclang-rt-14-dev
)

packages=("${run_packages[@]}")
[ "${1:-test}" = run ] || packages+=("${test_packages[@]}")

# One dpkg-query for all of them: the installed ones are listed, the rest are missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null | awk '/install ok installed$/ {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps: missing packages and not root; run as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
