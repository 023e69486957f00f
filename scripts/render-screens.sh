#!/usr/bin/env bash
# Renders docs/screens/ again: the main window's pages offscreen from the
# sanitized test build, then every page the end-to-end run passes through,
# in the real program, light and dark, and the zero-access run's screens:
# bash scripts/render-screens.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
cmake --build "$build" --target elvarin_ui_window_tests elvarin elvarin-fake-backend
mkdir -p docs/screens
ELVARIN_SCREENSHOT_DIR="$PWD/docs/screens" QT_QPA_PLATFORM=offscreen \
  "$build/tests/elvarin_ui_window_tests" --gtest_filter='MainWindowTest.RendersTheScreensWhenAsked'
bash tests/e2e/run_e2e.sh "$build/src/elvarin" "$build/tests/elvarin-fake-backend" "$PWD/docs/screens"
# The zero-access run does not reach its end yet: the screens it reached
# are kept, and the script says that it stopped.
if ! bash tests/e2e/run_zero_access.sh "$build/src/elvarin" "$build/tests/elvarin-fake-backend" "$PWD/docs/screens"; then
  echo "render-screens: the zero-access run stopped early; the screens it reached are kept" >&2
fi
