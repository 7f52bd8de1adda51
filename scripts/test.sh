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
summary=()
passed=0 failed=0 skipped=0 rc=0

group() {
  local label=$1 workers=$2
  shift 2
  local log=build/test-${label// /-}.log start code line
  # the workers share the cores: a kernel that takes them all per worker spins waiting
  local threads=$(( cores / workers ))
  [ "$threads" -lt 1 ] && threads=1
  echo "test: $label on $workers worker(s) of $threads thread(s)"
  start=$(date +%s)
  # files stay whole on one worker: their module-scoped stores and servers are made once
  OMP_NUM_THREADS=${OMP_NUM_THREADS:-$threads} \
    python -m pytest -n "$workers" --dist loadfile -p no:cacheprovider -p no:benchmark "$@" 2>&1 | tee "$log"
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

group "unit tests" "$workers" tests --ignore=tests/browser
group "browser tests" "$browsers" tests/browser

echo
echo "test groups:"
printf '%s\n' "${summary[@]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"
exit "$rc"
}

main "$@"
