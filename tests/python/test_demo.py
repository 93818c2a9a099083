"""The demo scene through Python: the same input, objects and mask bytes as vantra-seg, for
every image kind and for padded rows."""

import json
import os
import subprocess

import numpy as np
import pytest

import vantra
from support import DEMO, LAYOUTS, TOOL, demo_model, nv12_from_rgb, summary


def run_tool(layout, tmp_path):
    """vantra-seg's JSON for the demo scene, and the model input it sent. The tool is given
    the library's own class_N names (without a label file it names 80-class models' classes
    after COCO's)."""
    out, dump = tmp_path / "tool.json", tmp_path / "tool-input.bin"
    labels = tmp_path / "labels.txt"
    labels.write_text("".join("class_%d\n" % k for k in range(80)))
    env = dict(os.environ, VANTRA_NPU_INPUT_DUMP=str(dump))
    subprocess.run([TOOL, "--model", demo_model(layout), "--image",
                    os.path.join(DEMO, "demo-scene.png"), "--labels", str(labels), "--json", str(out)],
                   env=env, check=True, capture_output=True, timeout=120)
    return json.loads(out.read_text()), dump.read_bytes()


@pytest.mark.parametrize("layout", LAYOUTS)
def test_demo_scene_gives_what_the_tool_gives(layout, scene, tmp_path, monkeypatch):
    doc, tool_input = run_tool(layout, tmp_path)
    dump = tmp_path / "python-input.bin"
    monkeypatch.setenv("VANTRA_NPU_INPUT_DUMP", str(dump))
    with vantra.Model(demo_model(layout)) as model:
        result = model(scene, "rgb")
    assert dump.read_bytes() == tool_input
    assert result.image_size == (640, 480)

    detections = doc["detections"]
    assert len(detections) == 3
    coco = result.to_coco(image_id=7, rle="counts")
    assert len(result) == len(coco) == len(detections)
    for obj, d, c in zip(result, detections, coco):
        assert (obj.class_id, obj.label, obj.score, list(obj.box)) == \
            (d["class_id"], d["label"], d["score"], d["box"])
        assert [*obj.mask_offset, obj.mask.shape[1], obj.mask.shape[0]] == d["mask_rect"]
        assert set(np.unique(obj.mask)) <= {0, 255}
        # Classes 0 to 2 of an 80-class model: COCO categories 1 to 3.
        assert c == {"image_id": 7, "category_id": d["class_id"] + 1, "label": d["label"],
                     "score": d["score"], "bbox": d["box"], "area": d["mask_area"],
                     "segmentation": d["segmentation"]}
    t = result.timings
    assert t.total_ms >= t.preprocess_ms > 0 and t.total_ms >= t.postprocess_ms > 0


def with_alpha(rgb):
    return np.concatenate((rgb, np.full(rgb.shape[:2] + (1,), 7, np.uint8)), axis=2)


def padded(image, extra):
    """image inside a wider array: the same pixels, rows extra bytes apart more."""
    wide = np.full((image.shape[0], image.shape[1] + extra) + image.shape[2:], 99, np.uint8)
    wide[:, :image.shape[1]] = image
    return wide[:, :image.shape[1]]


RGB = ("rgb", lambda s: s)
NV12 = ("nv12", nv12_from_rgb)
GREY = ("gray", lambda s: np.ascontiguousarray(s[..., 1]))

# format, image from the RGB scene, and the (format, image) whose model input it must give
KINDS = [
    pytest.param("rgb", lambda s: s, RGB, id="rgb"),
    pytest.param("rgb", lambda s: padded(s, 5), RGB, id="rgb padded"),
    pytest.param("rgb", lambda s: np.ascontiguousarray(s[::-1])[::-1], RGB, id="rgb rows reversed"),
    pytest.param("bgr", lambda s: np.ascontiguousarray(s[..., ::-1]), RGB, id="bgr"),
    pytest.param("BGR", lambda s: s[..., ::-1], RGB, id="bgr channel-reversed view"),
    pytest.param("rgba", with_alpha, RGB, id="rgba"),
    pytest.param("bgra", lambda s: padded(with_alpha(s[..., ::-1]), 16), RGB, id="bgra padded"),
    pytest.param("nv12", nv12_from_rgb, NV12, id="nv12"),
    pytest.param("nv12", lambda s: padded(nv12_from_rgb(s), 3), NV12, id="nv12 padded"),
    pytest.param("nv21", lambda s: nv12_from_rgb(s, vu=True), NV12, id="nv21"),
    pytest.param(*GREY, GREY, id="gray", marks=pytest.mark.xfail(
        raises=vantra.VantraError, strict=False,
        reason="the library has no path from grey pixels to the model's RGB input (the "
               "accelerator has no grey format, the CPU letterbox keeps the format): every "
               "grey call returns -3")),
]


@pytest.mark.parametrize("format, make, reference", KINDS)
def test_every_image_kind(format, make, reference, scene, tmp_path, monkeypatch):
    dump = tmp_path / "input.bin"
    monkeypatch.setenv("VANTRA_NPU_INPUT_DUMP", str(dump))
    with vantra.Model(demo_model()) as model:
        expected = summary(model(scene, "rgb"))
        model(reference[1](scene), reference[0])
        reference_input = dump.read_bytes()
        got = model(make(scene), format)
    # The replay model answers every input alike: the objects show that width, height and
    # format arrived, the model input that every pixel did.
    assert summary(got) == expected
    assert dump.read_bytes() == reference_input
