#!/usr/bin/env bash
# The main job: checks the headless GL context.
set -euo pipefail
build=${1:-build}
"$build/bin/zav-glcheck"
