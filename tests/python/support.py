"""Paths of the build under test (VANTRA_BUILD_DIR, default <repo>/build) and helpers the
Python tests share."""

import json
import os
import subprocess
import sys

import numpy as np

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(os.environ.get("VANTRA_BUILD_DIR", os.path.join(REPO, "build")))
LIBRARY = os.path.join(BUILD, "libvantra.so")
DEMO = os.path.join(BUILD, "demo")
TOOL = os.path.join(BUILD, "tools", "vantra-seg")
PACKAGE_SOURCE = os.path.join(REPO, "python")
LAYOUTS = ("two-output", "thirteen-output")


def demo_model(layout="two-output"):
    return os.path.join(DEMO, "demo-%s.vnpu" % layout)


def _replay_parts(source):
    raw = open(source, "rb").read()
    end = raw.index(b"\0", 8)
    return json.loads(raw[8:end]), bytearray(raw[end + 1:])


def _write_replay(path, doc, payload):
    with open(path, "wb") as f:
        f.write(b"VNPUMDL1" + json.dumps(doc).encode() + b"\0" + bytes(payload))
    return str(path)


def replay_model_with(source, path, faults):
    """Writes a copy of the replay model source to path with the given "faults" object."""
    doc, payload = _replay_parts(source)
    doc["faults"] = faults
    return _write_replay(path, doc, payload)


def demo_with_relabelled_duplicate(path, new_class=5):
    """The two-output demo model with the rectangle's weaker duplicate candidate (which
    suppression removes) moved to another class: only suppression across classes removes
    it then."""
    doc, payload = _replay_parts(demo_model("two-output"))
    out = doc["outputs"][0]
    channels, positions = out["dims"][1], out["dims"][2]
    scores = np.frombuffer(payload, dtype="<f4", count=channels * positions,
                           offset=out["data"]).reshape(channels, positions).copy()
    rectangle = scores[4 + 1]
    duplicate = np.argsort(rectangle)[-2]
    scores[4 + new_class, duplicate] = rectangle[duplicate]
    rectangle[duplicate] = 0
    payload[out["data"]:out["data"] + scores.nbytes] = scores.tobytes()
    return _write_replay(path, doc, payload)


def run_python(code, env_changes, cwd=None, python=sys.executable):
    """Runs code in a fresh interpreter with the environment changed as given (None removes
    a variable); the CompletedProcess, stdout and stderr as bytes."""
    env = dict(os.environ)
    for key, value in env_changes.items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = value
    return subprocess.run([python, "-c", code], env=env, cwd=cwd, capture_output=True, timeout=120)


def summary(result):
    """Everything a Result says but its timings: one tuple per object, masks as bytes."""
    return [(o.class_id, o.label, o.score, o.box, o.mask_offset, o.mask.shape, o.mask.tobytes())
            for o in result]


def nv12_from_rgb(rgb, vu=False):
    """A (H*3/2) x W semi-planar 4:2:0 image of an RGB image (BT.601, limited range)."""
    f = rgb.astype(np.float64)
    r, g, b = f[..., 0], f[..., 1], f[..., 2]
    y = 16 + 0.257 * r + 0.504 * g + 0.098 * b
    u = 128 - 0.148 * r - 0.291 * g + 0.439 * b
    v = 128 + 0.439 * r - 0.368 * g - 0.071 * b
    h, w = y.shape
    u = u.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    v = v.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    chroma = np.stack((v, u) if vu else (u, v), axis=-1).reshape(h // 2, w)
    return np.clip(np.rint(np.concatenate((y, chroma))), 0, 255).astype(np.uint8)


def demo_with_every_class(path, score=0.5):
    """The two-output demo model with 80 more candidates, one of each class, all at the
    circle's box and with its mask: the objects of every class id."""
    doc, payload = _replay_parts(demo_model("two-output"))
    out = doc["outputs"][0]
    channels, positions = out["dims"][1], out["dims"][2]
    tensor = np.frombuffer(payload, dtype="<f4", count=channels * positions,
                           offset=out["data"]).reshape(channels, positions).copy()
    classes = channels - 4 - 32
    circle = int(np.argmax(tensor[4]))
    free = np.flatnonzero(tensor[4:4 + classes].max(axis=0) == 0)[:classes]
    for k, position in enumerate(free):
        tensor[:, position] = tensor[:, circle]
        tensor[4:4 + classes, position] = 0
        tensor[4 + k, position] = score
    payload[out["data"]:out["data"] + tensor.nbytes] = tensor.tobytes()
    return _write_replay(path, doc, payload)


def tool_json(model, image, tmp_path, *options):
    """vantra-seg's JSON document for one image, with the demo's labels."""
    out = tmp_path / "tool.json"
    subprocess.run([TOOL, "--model", model, "--image", image,
                    "--labels", os.path.join(DEMO, "demo-labels.txt"), "--json", str(out),
                    "--quiet", *options], check=True, capture_output=True, timeout=120)
    return json.loads(out.read_text())


def fill_check(mask, outlines):
    """Whether outlines filled back cover the mask (H x W, non-zero inside) to within its
    edge pixels: every mask pixel they miss lies on the mask's edge, and every pixel they
    add is a hole of the mask or touches the mask. The reason when not, else ""."""
    import cv2
    inside = mask != 0
    filled = np.zeros(mask.shape, np.uint8)
    if outlines:
        cv2.fillPoly(filled, [np.ascontiguousarray(o, np.int32).reshape(-1, 1, 2) for o in outlines], 1)
        cv2.polylines(filled, [np.ascontiguousarray(o, np.int32).reshape(-1, 1, 2) for o in outlines], True, 1)
    filled = filled.astype(bool)
    padded = np.pad(inside, 1)
    edge = inside & ~(padded[:-2, 1:-1] & padded[2:, 1:-1] & padded[1:-1, :-2] & padded[1:-1, 2:])
    # The mask's holes: what of its outside the image border cannot reach.
    outside = np.zeros((mask.shape[0] + 2, mask.shape[1] + 2), np.uint8)
    outside[1:-1, 1:-1] = ~inside
    cv2.floodFill(outside, None, (0, 0), 2)
    holes = outside[1:-1, 1:-1] == 1
    near = cv2.dilate(inside.astype(np.uint8), np.ones((3, 3), np.uint8)).astype(bool)
    missed = inside & ~filled & ~edge
    added = filled & ~inside & ~holes & ~near
    if missed.any():
        return "%d inner mask pixels not covered" % missed.sum()
    if added.any():
        return "%d pixels covered away from the mask" % added.sum()
    if (inside & ~filled).sum() > edge.sum():
        return "more missed than the mask's edge"
    return ""
