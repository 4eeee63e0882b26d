#!/usr/bin/env bash
# The installable library: installs the build tree into a temporary prefix, builds
# examples/consumer against it with CMake (zav::platform) and the engine-only example
# with pkg-config, runs both; then configures the engine alone (only GLESv2), builds
# and installs it, and builds the pkg-config example against that.
#   install-test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=2

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in include/zav/source/filters/zavMutipleEffectFilter.h include/zav/platform/gl/zavGLContext.h \
         include/zav/ios/interfaces/image/zavImage.h include/zav/ios/interfaces/movie/zavVideoWriter.h \
         lib/libzav_engine.a lib/libzav_platform.a lib/libzav_pipeline.a \
         lib/cmake/zav/zavConfig.cmake lib/pkgconfig/zav-engine.pc; do
  [ -f "$work/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
# The installed config looks up every pkg-config module the libraries link against
# (a prefix of several modules, cairo's or FFmpeg's, once came out with none).
if grep -Eq 'IMPORTED_TARGET *\)' "$work/prefix/lib/cmake/zav/zavConfig.cmake"; then
  echo "the installed config looks for a pkg-config prefix without its modules" >&2
  exit 1
fi
# Headers private to the library's sources stay out.
[ ! -e "$work/prefix/include/zav/platform/media/zavAssetWriterState.h" ] || { echo "a private header was installed" >&2; exit 1; }

cmake -S "$src/examples/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" -j "$jobs" >/dev/null
"$work/consumer/zav-consumer"

pc() { PKG_CONFIG_PATH="$1/lib/pkgconfig" pkg-config "${@:2}" zav-engine; }
c++ -std=c++20 -o "$work/engine-only" "$src/examples/consumer/zavEngineOnly.cpp" \
  $(pc "$work/prefix" --cflags) $(pc "$work/prefix" --libs)
"$work/engine-only"

# The engine alone: configuring it looks for nothing but OpenGL ES 2. Compiled in
# batches, as the test builds are (most of this test's time was that compile).
cmake -S "$src" -B "$work/engine" -DZAV_BUILD_PLATFORM=OFF -DCMAKE_BUILD_TYPE=Release -DZAV_UNITY_BUILD=ON >/dev/null
if grep -Eq '^(EGL|EXIV2|LIBPNG|JPEG|nlohmann_json|GTest)_(FOUND|DIR|INCLUDE_DIR)' "$work/engine/CMakeCache.txt"; then
  echo "configuring the engine alone looked for more than OpenGL ES 2" >&2
  exit 1
fi
cmake --build "$work/engine" -j "$jobs" >/dev/null
cmake --install "$work/engine" --prefix "$work/engine-prefix" >/dev/null
[ ! -e "$work/engine-prefix/lib/libzav_platform.a" ] || { echo "the engine alone installed the platform" >&2; exit 1; }
c++ -std=c++20 -o "$work/engine-only-2" "$src/examples/consumer/zavEngineOnly.cpp" \
  $(pc "$work/engine-prefix" --cflags) $(pc "$work/engine-prefix" --libs)
"$work/engine-only-2"
echo "install test: ok"
