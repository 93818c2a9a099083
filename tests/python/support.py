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
