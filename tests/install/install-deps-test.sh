#!/usr/bin/env bash
# tools/install-deps.sh against stand-in dpkg-query, apt-get and id commands put first on
# PATH: every package installed, one not installed, one removed, some unknown to dpkg,
# apt-get failing or leaving a package out, dpkg-query failing, not root. A failure must
# exit 1 with exactly one "install-deps:" line on standard error that says what.
#   install-deps-test.sh SOURCE_DIR
set -euo pipefail
script=$1/tools/install-deps.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir -p "$bin"

# dpkg-query -W -f=FORMAT NAME...: prints "NAME WANT ok STATE" for every name in
# $STATE/status (lines "NAME WANT ok STATE"); a name not there is unknown, as on a
# new machine: a message on standard error and exit 1. With DPKG_ALL=1 every name is
# installed. Every name asked about is logged to $STATE/queried.
cat >"$bin/dpkg-query" <<'EOF'
#!/usr/bin/env bash
[ -z "${DPKG_STATUS:-}" ] || exit "$DPKG_STATUS"
unknown=0
declare -A known=()
if [ "${DPKG_ALL:-0}" != 1 ]; then
  while read -r name rest; do
    [ -n "${known[$name]+set}" ] || known[$name]="$name $rest"
  done <"$STATE/status"
fi
for a in "$@"; do
  case $a in -*) continue ;; esac
  echo "$a" >>"$STATE/queried"
  if [ "${DPKG_ALL:-0}" = 1 ]; then
    echo "$a install ok installed"
  elif [ -n "${known[$a]+set}" ]; then
    echo "${known[$a]}"
  else
    echo "dpkg-query: no packages found matching $a" >&2
    unknown=1
  fi
done
exit "$unknown"
EOF
# apt-get update|install [-y] [--no-install-recommends] NAME...: logs its arguments to
# $STATE/apt.log; APT_UPDATE_STATUS and APT_INSTALL_STATUS make it fail; an install
# marks every name installed except those in $STATE/left-out.
cat >"$bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "$*" >>"$STATE/apt.log"
case $1 in
  update) [ "${APT_UPDATE_STATUS:-0}" = 0 ] || { echo "E: update failed" >&2; exit "$APT_UPDATE_STATUS"; } ;;
  install)
    [ "${APT_INSTALL_STATUS:-0}" = 0 ] || { echo "E: Unable to locate package" >&2; exit "$APT_INSTALL_STATUS"; }
    for a in "${@:2}"; do
      case $a in -*) continue ;; esac
      grep -qx "$a" "$STATE/left-out" 2>/dev/null && continue
      sed -i "/^$a /d" "$STATE/status"
      echo "$a install ok installed" >>"$STATE/status"
    done ;;
  *) exit 100 ;;
esac
EOF
# id -u: the user id in $ID_UID (root by default).
cat >"$bin/id" <<'EOF'
#!/usr/bin/env bash
[ "$1" = -u ] && echo "${ID_UID:-0}"
EOF
chmod +x "$bin"/*

failures=0
fail_case() {
  echo "FAIL $name: $*" >&2
  sed 's/^/  stderr: /' "$STATE/err" >&2
  failures=$((failures + 1))
}

# The package lists, as the script asks dpkg-query about them.
packages_of() {
  STATE=$work/list-$1
  mkdir -p "$STATE"
  STATE=$STATE DPKG_ALL=1 PATH="$bin:$PATH" bash "$script" "$1" >/dev/null
  cat "$STATE/queried"
}
mapfile -t run_packages < <(packages_of run)
mapfile -t test_packages < <(packages_of test)
[ ${#run_packages[@]} -gt 5 ] && [ ${#test_packages[@]} -gt ${#run_packages[@]} ] ||
  { echo "FAIL: the package lists were not queried (${#run_packages[@]} run, ${#test_packages[@]} test)" >&2; exit 1; }
declare -A in_test_set=()
for p in "${test_packages[@]}"; do in_test_set[$p]=1; done
for p in "${run_packages[@]}"; do
  [ -n "${in_test_set[$p]:-}" ] || { echo "FAIL: $p is in run but not in test" >&2; exit 1; }
done

# run_case NAME SET EXPECTED_EXIT EXPECTED_APT_LOG EXPECTED_ERROR_PATTERN [VAR=VALUE...]
# Runs the script for SET with every package of the test set installed except as
# $remove (names to drop from dpkg's status) and $status_lines (extra status lines) say.
# EXPECTED_APT_LOG is the apt-get calls, joined by "|" ("" for none); a failing case
# must print exactly one "install-deps:" line, matching EXPECTED_ERROR_PATTERN.
run_case() {
  name=$1
  local set=$2 before=$failures want_exit=$3 want_apt=$4 want_error=$5
  shift 5
  STATE=$work/case-$name
  mkdir -p "$STATE"
  local p
  local -A removed=()
  for p in $remove; do removed[$p]=1; done
  for p in "${test_packages[@]}"; do
    [ -n "${removed[$p]:-}" ] || echo "$p install ok installed"
  done >"$STATE/status"
  [ -z "$status_lines" ] || printf '%s\n' "$status_lines" >>"$STATE/status"
  printf '%s\n' $left_out >"$STATE/left-out"
  local got_exit=0
  env STATE="$STATE" PATH="$bin:$PATH" "$@" bash "$script" "$set" >"$STATE/out" 2>"$STATE/err" || got_exit=$?
  local got_apt=""
  [ ! -f "$STATE/apt.log" ] || got_apt=$(paste -sd'|' "$STATE/apt.log")
  [ "$got_exit" = "$want_exit" ] || fail_case "exit status $got_exit, expected $want_exit"
  [ "$got_apt" = "$want_apt" ] || fail_case "apt-get calls '$got_apt', expected '$want_apt'"
  local lines
  lines=$(grep -c '^install-deps: ' "$STATE/err" || true)
  if [ "$want_exit" = 0 ]; then
    [ "$lines" = 0 ] || fail_case "a success printed an install-deps error"
  else
    [ "$lines" = 1 ] || fail_case "$lines install-deps lines on standard error, expected 1"
    grep -q "^install-deps: .*$want_error" "$STATE/err" || fail_case "no install-deps line matching '$want_error'"
  fi
  # After a success every package of the set is installed.
  if [ "$want_exit" = 0 ]; then
    local -A listed=()
    local package want ok state
    while read -r package want ok state; do
      [ "$state" != installed ] || listed[$package]=1
    done <"$STATE/status"
    for p in $( [ "$set" = run ] && echo "${run_packages[@]}" || echo "${test_packages[@]}"); do
      [ -n "${listed[$p]:-}" ] || fail_case "$p not installed after success"
    done
  fi
  remove="" status_lines="" left_out=""
  [ "$failures" != "$before" ] || echo "ok $name"
}

install="install -y --no-install-recommends"
remove="" status_lines="" left_out=""
gif=libgif-dev
ffmpeg=ffmpeg

run_case all-installed test 0 "" ""
run_case all-installed-not-root test 0 "" "" ID_UID=1000
remove=$gif status_lines="$gif unknown ok not-installed"
run_case one-not-installed test 0 "update|$install $gif" ""
remove=$gif status_lines="$gif deinstall ok config-files"
run_case one-removed test 0 "update|$install $gif" ""
remove=$ffmpeg
run_case one-unknown test 0 "update|$install $ffmpeg" ""
remove="$gif $ffmpeg cmake"
run_case three-unknown test 0 "update|$install cmake $gif $ffmpeg" ""
remove="$gif $ffmpeg"
run_case run-set-needs-only-its-own run 0 "update|$install $gif" ""
# The colour engine (CMYK and grey pictures turned to sRGB) is needed to build and run.
remove=liblcms2-dev
run_case colour-engine-in-run-set run 0 "update|$install liblcms2-dev" ""
remove=$ffmpeg
run_case apt-update-fails test 1 "update" "apt-get update failed" APT_UPDATE_STATUS=100
remove=$ffmpeg
run_case apt-install-fails test 1 "update|$install $ffmpeg" "apt-get install failed .*$ffmpeg" APT_INSTALL_STATUS=100
remove="$gif $ffmpeg" left_out=$ffmpeg
run_case package-left-out test 1 "update|$install $gif $ffmpeg" "still not installed after apt-get: $ffmpeg$"
remove=$ffmpeg
run_case not-root test 1 "" "$ffmpeg.*not root" ID_UID=1000
run_case dpkg-query-fails test 1 "" "dpkg-query failed" DPKG_STATUS=2
run_case unknown-set bogus 1 "" "unknown package set 'bogus'"

if [ "$failures" -gt 0 ]; then
  echo "$failures install-deps case(s) failed" >&2
  exit 1
fi
