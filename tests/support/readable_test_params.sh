#!/usr/bin/env bash
# Fails when a parameterised test would be listed by its raw object bytes:
# such a dump reads struct padding (valgrind reports it as uninitialised) and
# tells a reader nothing. Give the parameter a PrintTo.
# Usage: readable_test_params.sh <test binary> [<test binary> ...]
set -euo pipefail
status=0
for binary in "$@"; do
  listing=$(QT_QPA_PLATFORM=offscreen "$binary" --gtest_list_tests)
  if dumps=$(grep 'GetParam() = .*object <' <<<"$listing"); then
    echo "$(basename "$binary"): parameters printed as raw bytes:" >&2
    head -20 <<<"$dumps" >&2
    status=1
  fi
done
exit "$status"
