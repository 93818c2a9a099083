#!/usr/bin/env bash
# Sets up and builds vantra, writes the demo scene and its two replay models into out/,
# and runs the segmentation tool on the scene with each model. Look at the results:
#   out/overlay-two-output.png, out/overlay-thirteen-output.png   masks, boxes, labels
#   out/result-two-output.json, out/result-thirteen-output.json   detections, RLE masks
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "== configure and build (build/)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo > build.configure.log 2>&1 \
  || { cat build.configure.log; exit 1; }
cmake --build build -j"$(nproc)"

mkdir -p out
echo "== demo scene and replay models (out/)"
build/tools/vantra-demo-gen out
for layout in two-output thirteen-output; do
  echo
  echo "== vantra-seg with the ${layout} model"
  build/tools/vantra-seg --model "out/demo-${layout}.vnpu" --image out/demo-scene.png \
    --labels out/demo-labels.txt --out "out/overlay-${layout}.png" --json "out/result-${layout}.json"
done
echo
echo "== done: the overlays out/overlay-two-output.png and out/overlay-thirteen-output.png show"
echo "   each shape tinted in its class colour, outlined, boxed and labelled with its score;"
echo "   out/result-*.json hold the same detections with COCO run-length masks."
