#!/usr/bin/env bash
# Installs plovix from this checkout with the extras given as arguments (e.g. "test").
# An install that is already of this checkout as it is now is kept; otherwise the build
# folder build/install is reused, so only changed modules are compiled again.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "install: $*"; }

extras=""
[ "$#" -gt 0 ] && extras="$(IFS=,; echo "$*")"
stamp=build/install/plovix-install.json
if python scripts/install_state.py check "$stamp" "$extras" 2>/dev/null; then
  say "plovix in $(command -v python) is already built from this checkout; nothing to do"
  exit 0
fi

mkdir -p build
log=build/install.log
: >"$log"
run() {
  # the full output goes to the log; the terminal gets one line per step
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $*"
    tail -n 40 "$log"
    say "the whole output is in $log"
    exit 1
  fi
}

say "preparing pip and the build tools"
python -m pip install --quiet --upgrade pip >>"$log" 2>&1 || true
# the build runs without isolation, so that the build folder stays valid between installs
mapfile -t requires < <(python scripts/install_state.py requires)
run python -m pip install "${requires[@]}"

# the extra "torch" (also pulled by "test") gets the CPU build
source scripts/torch-cpu.sh
case ",$extras," in
  *,torch,*|*,test,*) install_torch_cpu >>"$log" 2>&1 ;;
esac

modules=$(find plovix -name '*.pyx' | wc -l)
say "building $modules compiled modules, then resolving the dependencies${extras:+ with the extras $extras}"
say "(a first build takes several minutes; the output is in $log)"
target="."
[ -n "$extras" ] && target=".[$extras]"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
start=$(date +%s)
# pip prints the build's steps with -v; keep a line at each quarter of the compile steps
python -m pip install -v --no-build-isolation -Cbuild-dir=build/install "$target" 2>&1 \
  | tee -a "$log" \
  | awk -v say="install:" '
      /^Collecting |^Requirement already satisfied/ { if (!resolving++) print say, "resolving the dependencies"; next }
      /ninja: no work to do/ { print say, "nothing changed: no module to compile" }
      # ninja names its steps ("[12/532] Compiling ..."); the wheel packing lists files
      match($0, /\[[0-9]+\/[0-9]+\] [A-Z]/) {
        split(substr($0, RSTART + 1, RLENGTH - 4), kn, "/")
        q = int(4 * kn[1] / kn[2])
        if (q > last) { last = q; printf "%s build step %d of %d\n", say, kn[1], kn[2] }
        next
      }
      /^Installing collected packages/ { print say, "installing" }
      /^Successfully installed/ { print say, "installed", NF - 2, "packages" }
      { fflush() }' \
  || { say "failed; the last lines of $log:"; tail -n 40 "$log"; exit 1; }
python scripts/install_state.py write "$stamp" "$extras"
say "done in $(( $(date +%s) - start )) s"
