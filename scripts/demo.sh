#!/usr/bin/env bash
# Sets up and builds vantra, then runs the command-line tools on the demo models that the
# build generates (see README).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 \
  || { cat build.configure.log; exit 1; }
cmake --build build -j"$(nproc)"
mkdir -p out
build/tools/vantra-demo-gen out
build/tools/vantra-info out/demo-two-output.vnpu
