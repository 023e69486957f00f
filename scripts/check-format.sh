#!/usr/bin/env bash
# Fails when a C++ source or header under src/, tests/ or bench/ differs from
# what clang-format (the repository's .clang-format) would write. Formats
# nothing; run `clang-format -i <file>` to fix one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(find src tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
clang-format --dry-run --Werror "${files[@]}"
