# Sourced by the bench/compare-*.sh scripts, with the program under test and the
# script's own arguments:
#   . "$(dirname "$0")/compare-common.sh" PROGRAM "$@"    # "$@" is [BUILD_DIR] [RUNS]
# Sets root, build, runs, tool (the program in BUILD_DIR/bin) and work (a directory
# removed at exit), and defines best and ratio. BUILD_DIR is absolute or relative to the
# repository's root.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${2:-build}
runs=${3:-3}
case "$build" in
  /*) tool="$build/bin/$1" ;;
  *) tool="$root/$build/bin/$1" ;;
esac
[ -x "$tool" ] || { echo "build first: $tool is missing" >&2; exit 1; }
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed (Debian's ffmpeg package)" >&2; exit 1; }
command -v bc >/dev/null || { echo "bc is needed (Debian's bc package)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A command run before each timed run (e.g. removing the outputs), or nothing.
before_each=${before_each:-}

# Prints the best wall time in seconds of running "$@" $runs times; 0 (and the
# reason on stderr) when the command fails.
best() {
  local best=""
  for _ in $(seq "$runs"); do
    local s e t
    [ -z "$before_each" ] || eval "$before_each"
    s=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/err" || { echo "failed: $* ($(head -c 300 "$work/err"))" >&2; echo 0; return; }
    e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

# Prints A / B with two decimals, or n/a when either failed.
ratio() {
  if [ "$1" = 0 ] || [ "$2" = 0 ]; then echo n/a; else printf '%.2f' "$(echo "$1 / $2" | bc -l)"; fi
}
