#!/usr/bin/env bash
# The development install: the build requirements of pyproject.toml, then an editable build
# (with the test extras) that rebuilds changed modules on import. Extra arguments go to the
# editable pip install.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t requires < <(python scripts/install_state.py requires)
echo "dev-install: installing the build requirements: ${requires[*]}"
python -m pip install --quiet "${requires[@]}"
source scripts/torch-cpu.sh
install_torch_cpu
echo "dev-install: building plovix in build/dev (a first build takes several minutes)"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
python -m pip install --quiet --no-build-isolation -e ".[test]" -Cbuild-dir=build/dev "$@"
echo "dev-install: done; modules changed later are rebuilt when they are imported"
