#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run Elvarin.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git clang-format clang libclang-rt-dev lld
  qt6-base-dev qt6-svg-dev libqt6svg6-dev
  libssl-dev libsqlite3-dev libcurl4-openssl-dev libboost-dev
  nlohmann-json3-dev rapidjson-dev libsimdjson-dev libxml2-dev libzip-dev
  portaudio19-dev libpulse-dev libsecret-1-dev
  libutf8proc-dev libfmt-dev libpoppler-cpp-dev libgsf-1-dev libqrencode-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus gnome-keyring libsoxr-dev ca-certificates jq
  xvfb xauth openbox libx11-dev
  pulseaudio pulseaudio-utils libasound2-plugins espeak-ng
  at-spi2-core python3-pyatspi poppler-utils libxml2-utils
  fonts-dejavu-core fonts-wqy-microhei fonts-noto-color-emoji
  lintian desktop-file-utils dpkg-dev file
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
