#!/usr/bin/env bash
# Sets up and builds vantra, writes the demo scene and its two replay models into out/,
# and runs the segmentation tool on the scene with each model; then the same for the
# moving scene (a video) and its two clips. Look at the results:
#   out/overlay-two-output.png, out/overlay-thirteen-output.png   masks, boxes, labels
#   out/result-two-output.json, out/result-thirteen-output.json   detections, RLE masks
#   out/video-*/demo-video.avi, out/video-*/demo-video.jsonl       the annotated videos
#   out/video/demo-video-truth.jsonl                                     the video's ground truth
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
if [ -f out/video/demo-video.avi ]; then
  for layout in two-output thirteen-output; do
    echo
    echo "== vantra-seg with the ${layout} clip on the moving scene"
    build/tools/vantra-seg --model "out/video/demo-video-${layout}.vnpu" out/video/demo-video.avi \
      --labels out/demo-labels.txt --out-dir "out/video-${layout}" --quiet
  done
fi
echo
echo "== done: the overlays out/overlay-two-output.png and out/overlay-thirteen-output.png show"
echo "   each shape tinted in its class colour, outlined, boxed and labelled with its score;"
echo "   out/result-*.json hold the same detections with COCO run-length masks."
if [ -f out/video/demo-video.avi ]; then
  echo "   The annotated videos out/video-two-output/demo-video.avi and"
  echo "   out/video-thirteen-output/demo-video.avi (play them with any video player) show the"
  echo "   masks following the moving shapes; out/video/demo-video-truth.jsonl is the ground truth."
fi
