#!/usr/bin/env bash
# Installs plovix from this checkout with the extras given as arguments (e.g. "test").
set -euo pipefail
cd "$(dirname "$0")/.."
python -m pip install --quiet --upgrade pip >/dev/null 2>&1 || true
# The neural-tree and ReLU-network models need torch; its CPU build is enough, and a
# plain newer release from the registry is a CUDA build of several gigabytes.
if ! python -c "import torch" >/dev/null 2>&1; then
  python -m pip install --quiet "torch==2.13.0" || echo "install: torch 2.13.0 not found; pip picks a release"
fi
extras=""
[ "$#" -gt 0 ] && extras="[$(IFS=,; echo "$*")]"
python -m pip install --quiet ".${extras}"
