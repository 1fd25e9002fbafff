#!/usr/bin/env bash
# Sets up, builds both targets and the fuzz targets, runs every test: the native test
# programs, the Windows test programs under Wine in a fresh prefix, and each fuzz target
# for a bounded time. Ends with one line "N passed, N failed" covering all of them.
#
# The tests spend most of their time waiting on the system, not computing, so the work is
# laid out on the two lanes a small machine has: the native tests run while the Windows
# and fuzz targets build, and the Windows tests run while the fuzz targets run. Builds and
# fuzzing run at the lowest priority, so the tests they overlap get the processor first.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
started=$SECONDS

scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
scripts/build.sh linux || { echo "build failed"; echo "0 passed, 1 failed"; exit 1; }

FUZZ_SECONDS=${FUZZ_SECONDS:-30}
work=$(mktemp -d /tmp/veltrane-test.XXXXXX)

# The Windows and fuzz builds, behind the native tests.
nice -n 19 scripts/build.sh windows fuzz >"$work/build-rest.log" 2>&1 &
build_rest=$!
passed=0
failed=0
failures=()
declare -A target_passed=() target_failed=()

# Adds to the overall counts and to those of a target (linux, windows, fuzz).
tally() {
  local target=$1 ok=$2 bad=$3
  passed=$((passed + ok)); failed=$((failed + bad))
  target_passed[$target]=$(( ${target_passed[$target]:-0} + ok ))
  target_failed[$target]=$(( ${target_failed[$target]:-0} + bad ))
}

# Adds the counts of one GoogleTest run from its XML report. A run that wrote no report,
# ran no test, or ended badly with no failure recorded counts as one failure.
count_suite() {
  local label=$1 xml=$2 status=$3 target=${1%% *}
  if [ ! -s "$xml" ]; then
    tally "$target" 0 1; failures+=("$label: no report (exit status $status)"); return
  fi
  local head tests fails errors disabled skipped
  head=$(grep -o '<testsuites [^>]*>' "$xml" | head -n 1)
  tests=$(sed -n 's/.* tests="\([0-9]*\)".*/\1/p' <<<"$head")
  fails=$(sed -n 's/.* failures="\([0-9]*\)".*/\1/p' <<<"$head")
  errors=$(sed -n 's/.* errors="\([0-9]*\)".*/\1/p' <<<"$head")
  disabled=$(sed -n 's/.* disabled="\([0-9]*\)".*/\1/p' <<<"$head")
  skipped=$(grep -c 'result="skipped"' "$xml" || true)
  tests=${tests:-0}; fails=${fails:-0}; errors=${errors:-0}; disabled=${disabled:-0}
  if [ "$tests" -eq 0 ]; then
    tally "$target" 0 1; failures+=("$label: ran no test"); return
  fi
  local bad=$((fails + errors))
  tally "$target" $((tests - bad - disabled - skipped)) "$bad"
  [ "$bad" -eq 0 ] || failures+=("$label: $bad failed")
  if [ "$status" -ne 0 ] && [ "$bad" -eq 0 ]; then
    tally "$target" 0 1; failures+=("$label: exit status $status")
  fi
}

echo "== native tests"
for t in portable_tests os_tests e2e_tests; do
  bin=build/linux/tests/$t
  [ -x "$bin" ] || continue
  xml=$work/linux-$t.xml
  timeout 1800 "$bin" --gtest_output="xml:$xml" >"$work/linux-$t.log" 2>&1
  status=$?
  tail -n 3 "$work/linux-$t.log"
  [ $status -eq 0 ] || grep -E '^\[  FAILED  \]|Failure' "$work/linux-$t.log" | head -n 40
  count_suite "linux $t" "$xml" "$status"
done

if ! wait "$build_rest"; then
  tail -n 40 "$work/build-rest.log"
  echo "build failed"; echo "0 passed, 1 failed"; exit 1
fi

# The fuzz targets, two at a time (one for each of the machine's two lanes), each for its
# time, beside the Windows tests; their outcomes are counted once the Windows tests are done.
run_fuzz_target() {
  local f=$1 name corpus seeds
  name=$(basename "$f")
  corpus=$work/corpus-$name
  mkdir -p "$corpus"
  seeds=fuzz/corpus/${name#fuzz_}
  [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/
  timeout $((FUZZ_SECONDS + 120)) nice -n 19 "$f" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/$name-" "$corpus" >"$work/$name.log" 2>&1
  echo $? >"$work/$name.status"
}
run_fuzz_targets() {
  local lane=$1 i=0
  for f in build/fuzz/fuzz_*; do
    [ -x "$f" ] || continue
    [ $((i++ % 2)) -eq "$lane" ] && run_fuzz_target "$f"
  done
}
run_fuzz_targets 0 &
fuzzing0=$!
run_fuzz_targets 1 &
fuzzing1=$!

echo "== Windows tests under Wine"
export WINEPREFIX=$work/prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# Wine ends a session's services a moment after its last ordinary process; a program
# started meanwhile talks to a service manager that is going away. So each Wine run
# starts only once the previous session has ended (wineserver -w).
# Making a prefix has been seen to fail once on a busy machine ("could not load
# kernel32.dll") and work at once when tried again: a failed one is made anew once.
make_prefix() {
  wineboot -i >>"$work/wineboot.log" 2>&1 && { timeout 120 wineserver -w || wineserver -k; }
}
if make_prefix || { wineserver -k >/dev/null 2>&1; rm -rf "$WINEPREFIX"; make_prefix; }; then
  for t in portable_tests os_tests e2e_tests; do
    bin=build/windows/tests/$t.exe
    [ -f "$bin" ] || continue
    xml=$work/windows-$t.xml
    timeout 1800 wine "$bin" --gtest_output="xml:Z:${xml//\//\\}" >"$work/windows-$t.log" 2>&1
    status=$?
    timeout 120 wineserver -w || wineserver -k
    tail -n 3 "$work/windows-$t.log"
    [ $status -eq 0 ] || grep -E '^\[  FAILED  \]|Failure' "$work/windows-$t.log" | head -n 40
    count_suite "windows $t" "$xml" "$status"
  done
  wineserver -k >/dev/null 2>&1 || true
else
  tally windows 0 1; failures+=("wine: prefix could not be made"); tail -n 20 "$work/wineboot.log"
fi

wait "$fuzzing0" "$fuzzing1"
echo "== fuzz targets (${FUZZ_SECONDS}s each)"
for f in build/fuzz/fuzz_*; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  if [ "$(cat "$work/$name.status" 2>/dev/null)" = 0 ]; then
    tally fuzz 1 0; echo "$name: ok ($(grep -o 'Done [0-9]* runs' "$work/$name.log" | tail -n 1))"
  else
    tally fuzz 0 1; failures+=("fuzz $name"); tail -n 30 "$work/$name.log"
  fi
done

for f in "${failures[@]}"; do echo "FAILED: $f"; done
for t in linux windows fuzz; do
  echo "$t: ${target_passed[$t]:-0} passed, ${target_failed[$t]:-0} failed"
done
[ "$failed" -eq 0 ] && rm -rf "$work" || echo "logs kept in $work"
echo "took $((SECONDS - started)) s"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
