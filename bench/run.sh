#!/usr/bin/env bash
# Builds both targets and runs every benchmark: natively, then the Windows build under
# Wine in a fresh prefix. Usage: bench/run.sh [linux|windows]...
set -euo pipefail
cd "$(dirname "$0")/.."
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux windows)
scripts/setup.sh
scripts/build.sh "${targets[@]}"

for t in "${targets[@]}"; do
  if [ "$t" = linux ]; then
    echo "== Linux"
    build/linux/bench/bench_change_source
    build/linux/bench/bench_watch_load watchers 1000
    build/linux/bench/bench_watch_load churn 20
    build/linux/bench/bench_settings_load 10000 5 0
    build/linux/bench/bench_settings_entities 200 5
    build/linux/bench/bench_readiness_release 20 300
    build/linux/bench/bench_pipeline "$(pwd)/build/linux/tests/argrecorder" 2000 60
    build/linux/bench/bench_pipeline "$(pwd)/build/linux/tests/argrecorder" 0 0 0
    # Side by side with the peer (inotifywait), and the idle cost with the fast settings.
    build/linux/bench/bench_side_by_side 2000 50 400
    build/linux/bench/bench_pipeline "$(pwd)/build/linux/tests/argrecorder" 0 60 0 Immediate 8
  else
    echo "== Windows under Wine"
    prefix=$(mktemp -d /tmp/veltrane-bench-prefix.XXXXXX)
    export WINEPREFIX=$prefix WINEDEBUG=-all
    wineboot -i >/dev/null 2>&1
    wineserver -w  # start from a settled session
    wine build/windows/bench/bench_change_source.exe 10000
    wine build/windows/bench/bench_watch_load.exe watchers 100
    wine build/windows/bench/bench_watch_load.exe churn 20
    wine build/windows/bench/bench_settings_load.exe 10000 3 0
    wine build/windows/bench/bench_settings_entities.exe 200 5
    wine build/windows/bench/bench_readiness_release.exe 20 300
    wine build/windows/bench/bench_pipeline.exe "Z:$(pwd | tr / '\\')\\build\\windows\\tests\\argrecorder.exe" 2000 60
    wine build/windows/bench/bench_pipeline.exe "Z:$(pwd | tr / '\\')\\build\\windows\\tests\\argrecorder.exe" 0 0 0
    # The burst for the pace and slot settings (no peer runs here), and the idle cost.
    wine build/windows/bench/bench_burst_in_process.exe 2000 default Immediate:8 Immediate:8:None
    wine build/windows/bench/bench_pipeline.exe "Z:$(pwd | tr / '\\')\\build\\windows\\tests\\argrecorder.exe" 0 60 0 Immediate 8
    wineserver -k || true
    rm -rf "$prefix"
  fi
done
