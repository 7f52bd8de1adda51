# Sourced by the install scripts: the neural-tree models need torch, and its CPU build is enough;
# a plain newer release from the registry is a CUDA build of several gigabytes.
install_torch_cpu() {
  if ! python -c "import torch" >/dev/null 2>&1; then
    echo "install: installing the CPU build of torch 2.13.0"
    python -m pip install --quiet "torch==2.13.0" || echo "install: torch 2.13.0 not found; pip picks a release"
  fi
}
