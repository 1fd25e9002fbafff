#!/usr/bin/env bash
# Builds the given targets (default: linux windows) with their CMake presets.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)
for t in "${targets[@]}"; do
  cmake --preset "$t" >/dev/null
  cmake --build --preset "$t" -j "$(nproc)"
done
