#!/usr/bin/env python3
"""The library's structure drawing from its include graph: every source file placed on a
layer, every #include an arrow. Prints the layers bottom to top with their files, the arrows
between layers, and any include cycle or arrow that runs back up (to a higher layer).

    python3 scripts/layers.py            # the drawing
    python3 scripts/layers.py --check    # the same; exit status 1 on a cycle, an upward
                                         # arrow or a file no layer claims
    python3 scripts/layers.py --root DIR # the drawing of another checkout
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["api", "model", "postprocess", "utils"]

# Bottom to top. A file goes to the layer of its longest matching pattern (a path prefix, or
# a folder name between slashes for the per-processor kernel folders).
LAYERS = [
    ("ground floor", "records and settings; include no runtime code and no decoder",
     ["model/app_context.h", "model/result_list.h", "model/settings.", "utils/image_buffer.h",
      "utils/export.h", "utils/log.", "model/tensor_codes.h"]),
    ("kernels", "portable and per-processor kernels behind one dispatcher, mask-map resizes, device buffers",
     ["utils/kernels/", "/x86/", "/arm/", "postprocess/bilinear", "postprocess/device/"]),
    ("utilities", "image records' functions, letterbox, image files, files",
     ["utils/"]),
    ("decoding steps", "the exported decoding functions the decoders and the mask stage share",
     ["postprocess/postprocess.h", "postprocess/decode_common.", "postprocess/mask_maps.", "postprocess/mask_ops.",
      "postprocess/mask_product.", "postprocess/sort_nms.", "postprocess/labels."]),
    ("mask stage", "kept detections to masks: full-size or windowed",
     ["postprocess/mask_stage.", "postprocess/fast_masks."]),
    ("decoders", "the two layouts, their entry and what they take, ending at kept detections",
     ["postprocess/two_output.", "postprocess/thirteen_output.", "postprocess/postprocess.cpp",
      "postprocess/output_geometry."]),
    ("model loading", "loading into the NPU runtime (its outputs checked with the decoders' own recognition), per-thread store, recording",
     ["model/"]),
    ("tracking", "objects followed from frame to frame over the results",
     ["postprocess/track/"]),
    ("pipeline", "letterbox -> runtime -> decoder -> masks -> result",
     ["model/pipeline."]),
    ("entry points", "the C interface",
     ["api/"]),
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(path):
    best, best_length = None, -1
    for index, (_, _, patterns) in enumerate(LAYERS):
        for p in patterns:
            if ((p.startswith("/") and p in "/" + path) or path.startswith(p)) and len(p) > best_length:
                best, best_length = index, len(p)
    return best


def sources():
    found = []
    for folder in FOLDERS:
        for dirpath, _, names in os.walk(os.path.join(ROOT, folder)):
            for name in names:
                if name.endswith((".h", ".cpp", ".c")):
                    found.append(os.path.relpath(os.path.join(dirpath, name), ROOT))
    return sorted(found)


def include_graph(files):
    known = set(files)
    graph = {}
    for f in files:
        with open(os.path.join(ROOT, f), encoding="utf-8") as stream:
            text = stream.read()
        # Includes of our own files only: the platform headers (the NPU runtime's, the RGA
        # library's, the public vantra.h) and system headers are outside the drawing.
        graph[f] = sorted({i for i in INCLUDE.findall(text) if i in known})
    return graph


def cycles(graph):
    """Strongly connected components with more than one file (Tarjan)."""
    index, low, on_stack, stack, out = {}, {}, set(), [], []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1 or v in graph[v]:
                out.append(sorted(component))

    sys.setrecursionlimit(10000)
    for v in graph:
        if v not in index:
            visit(v)
    return out


def main():
    global ROOT
    args = sys.argv[1:]
    check = "--check" in args
    if "--root" in args:
        ROOT = os.path.abspath(args[args.index("--root") + 1])
    files = sources()
    graph = include_graph(files)
    placed = {f: layer_of(f) for f in files}
    unplaced = [f for f, layer in placed.items() if layer is None]

    arrows = {}
    upward = []
    for f, targets in graph.items():
        for t in targets:
            a, b = placed[f], placed[t]
            if a is None or b is None:
                continue
            arrows[(a, b)] = arrows.get((a, b), 0) + 1
            if b > a:
                upward.append((f, t))
    found_cycles = cycles(graph)

    print("Layers, bottom to top (an arrow may only point into its own layer or a lower one):")
    for index in range(len(LAYERS) - 1, -1, -1):
        name, what, _ = LAYERS[index]
        members = [f for f in files if placed[f] == index]
        below = sorted((b, n) for (a, b), n in arrows.items() if a == index and b != index)
        print("  %d %-15s %s" % (index, name, what))
        print("      files: %s" % " ".join(members))
        if below:
            print("      includes: %s" % ", ".join("%s (%d)" % (LAYERS[b][0], n) for b, n in below))
    total = sum(len(t) for t in graph.values())
    print("%d files, %d include arrows, %d include cycles, %d arrows running back up, %d files unplaced"
          % (len(files), total, len(found_cycles), len(upward), len(unplaced)))
    for component in found_cycles:
        print("cycle: " + " -> ".join(component))
    for f, t in upward:
        print("upward: %s (%s) includes %s (%s)" % (f, LAYERS[placed[f]][0], t, LAYERS[placed[t]][0]))
    for f in unplaced:
        print("unplaced: %s (add it to a layer in scripts/layers.py)" % f)
    if check and (found_cycles or upward or unplaced):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
