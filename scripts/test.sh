#!/usr/bin/env bash
# The README's test command: install plovix with its test extras, then run
# pytest against the installed build (tests never import the source tree).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh test
exec python -m pytest "$@"
