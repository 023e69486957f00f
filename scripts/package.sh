#!/usr/bin/env bash
# Builds the Release Debian package of the program (build/package), checks
# its desktop entry and the package, and prints the package's path last.
#   scripts/package.sh
# ELVARIN_UPDATE_PUBLIC_KEY (64 hex digits) pins the publisher's Ed25519 key
# that updates are checked against; without it the build installs no update.
# The build holds only the program and its reader process: no tests, no
# benchmarks, no fake backend.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
build=${ELVARIN_PACKAGE_BUILD_DIR:-build/package}

desktop-file-validate packaging/elvarin.desktop

# Precompiled headers take about a fifth off its cold build, which is the
# longest leg of CI's tail. clang, the compiler the test tree is built
# with, so the shipped program is compiled as the code the suite ran; its
# Release build also takes about two fifths less CPU than GCC's.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DELVARIN_PACKAGED_BUILD=ON -DELVARIN_BUILD_TESTS=OFF -DELVARIN_BUILD_BENCHMARKS=OFF \
  -DELVARIN_UPDATE_PUBLIC_KEY="${ELVARIN_UPDATE_PUBLIC_KEY:-}" \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DELVARIN_PCH=ON >/dev/null
cmake --build "$build" -j"${ELVARIN_PACKAGE_JOBS:-$(nproc)}" --target elvarin elvarin-note-sample elvarin_changelog
rm -f "$build"/elvarin_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/elvarin_*.deb)

# Errors fail the build; warnings are shown.
lintian --fail-on error --no-tag-display-limit "$package" >&2
realpath "$package"
