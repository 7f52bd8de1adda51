#!/usr/bin/env bash
# The README's test command: install plovix with its test extras (kept when the installed build
# is already of this checkout), then run pytest against the installed build (tests never import
# the source tree). With arguments, they are handed to one pytest run as they are; without,
# the suite runs in two groups, the unit tests and the browser tests, each spread over the
# cores with pytest-xdist, and the time of each group is printed at the end.
set -uo pipefail
cd "$(dirname "$0")/.."

# read whole before it runs: an edit of this file during a run must not change the run
main() {
bash scripts/install.sh test || exit 1
if [ "$#" -gt 0 ]; then
  exec python -m pytest "$@"
fi

cores=$(python -c "import os; print(len(os.sched_getaffinity(0)))")
# a worker holds about 1 GB: at most one per 2 GB of memory, and 8 at most
workers=$(python -c "import os; mem = os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30
print(max(1, min($cores, 8, int(mem // 2))))")
# a browser test runs a JupyterLab server, kernels and chromium: fewer of them at once, but two
# even on two cores, as much of a browser test is waiting for the page or a kernel's start
browsers=$(( cores < 8 ? 2 : cores / 4 ))
[ "$browsers" -gt 4 ] && browsers=4
mkdir -p build
# the tests make many small tracking stores, whose database waits for the disk at every commit:
# in memory (a tmpfs with room to spare) the same runs take half the time
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] \
    && [ "$(df -Pk /dev/shm | awk 'NR == 2 {print $4}')" -gt $(( 4 * 1024 * 1024 )) ]; then
  scratch=$(mktemp -d /dev/shm/plovix-tests.XXXXXX) && export TMPDIR=$scratch
  trap 'rm -rf "$scratch"' EXIT
  echo "test: temporary files in $scratch"
fi
# pytest keeps the test files' rewritten bytecode for the next run only where Python may write it
unset PYTHONDONTWRITEBYTECODE
summary=()
passed=0 failed=0 skipped=0 rc=0

group() {
  local label=$1 workers=$2 dist=$3
  shift 3
  local log=build/test-${label// /-}.log start code line
  # the workers share the cores: a kernel that takes them all per worker spins waiting
  local threads=$(( cores / workers ))
  [ "$threads" -lt 1 ] && threads=1
  echo "test: $label on $workers worker(s) of $threads thread(s)"
  start=$(date +%s)
  OMP_NUM_THREADS=${OMP_NUM_THREADS:-$threads} \
    python -m pytest -n "$workers" --dist "$dist" -p no:cacheprovider -p no:benchmark "$@" 2>&1 | tee "$log"
  code=${PIPESTATUS[0]}
  line=$(grep -E "^=+ .*(passed|failed|error|skipped|no tests ran).* in [0-9.]+s" "$log" | tail -n 1 | tr -d '=')
  summary+=("$(printf '  %-14s %4d s  exit %d %s' "$label" $(( $(date +%s) - start )) "$code" "$line")")
  for kind in passed failed skipped; do
    local n
    n=$(grep -oE "[0-9]+ $kind" <<<"$line" | grep -oE "[0-9]+" || true)
    eval "$kind=\$(( $kind + ${n:-0} ))"
  done
  local errors
  errors=$(grep -oE "[0-9]+ errors?" <<<"$line" | grep -oE "[0-9]+" || true)
  failed=$(( failed + ${errors:-0} ))
  [ "$rc" -eq 0 ] && rc=$code
}

# unit test files stay whole on one worker: their module-scoped stores and fits are made once;
# the files go out in the order tests/conftest.py gives them (the long ones first), not, as
# pytest-xdist would, those of many tests first, which leaves the long ones for the end.
# A browser test shares only the worker's server, browser and prepared store, so each goes to
# whichever worker is free (the long ones first, see tests/browser/conftest.py)
group "unit tests" "$workers" loadfile --no-loadscope-reorder tests --ignore=tests/browser
group "browser tests" "$browsers" load tests/browser

echo
echo "test groups:"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
# browser tests skipped for want of chromium: pytest's own line (and exit code) says so; it comes last
grep -hE "^browser tests: [0-9]+ skipped" build/test-browser-tests.log 2>/dev/null | tail -n 1
exit "$rc"
}

main "$@"
