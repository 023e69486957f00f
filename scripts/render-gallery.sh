#!/usr/bin/env bash
# SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
# Renders the widget gallery in both schemes to PNG files.
#   scripts/render-gallery.sh [build folder] [output folder]
# Defaults: build/dev and docs/. Uses Xvfb when it is installed (real X11
# fonts and rendering), Qt's offscreen platform otherwise.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
out="${2:-$root/docs}"
gallery="$build/src/elvarin-gallery"

if [[ ! -x "$gallery" ]]; then
  cmake --build "$build" --target elvarin-gallery
fi
mkdir -p "$out"

# A private cache, so the stylesheet's icon files never land in the user's.
cache="$(mktemp -d)"
trap 'rm -rf "$cache"' EXIT
export XDG_CACHE_HOME="$cache"
# No desktop portal is asked: the schemes are given explicitly.
export DBUS_SESSION_BUS_ADDRESS="disabled:"

for theme in light dark; do
  target="$out/gallery-$theme.png"
  if command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run --auto-servernum --server-args="-screen 0 1280x900x24" \
      env QT_QPA_PLATFORM=xcb "$gallery" --theme "$theme" --screenshot "$target"
  else
    QT_QPA_PLATFORM=offscreen "$gallery" --theme "$theme" --screenshot "$target"
  fi
  echo "wrote $target"
done
