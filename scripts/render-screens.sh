#!/usr/bin/env bash
# Renders the main window's screens into docs/screens/ (light and dark),
# from the sanitized test build: bash scripts/render-screens.sh [build dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
cmake --build "$build" --target elvarin_ui_window_tests
mkdir -p docs/screens
ELVARIN_SCREENSHOT_DIR="$PWD/docs/screens" QT_QPA_PLATFORM=offscreen \
  "$build/tests/elvarin_ui_window_tests" --gtest_filter='MainWindowTest.RendersTheScreensWhenAsked'
