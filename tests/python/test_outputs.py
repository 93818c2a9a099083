"""What a result gives: boxes and masks as arrays, polygons that fill back to their masks,
YOLO label files read back, drawing as the tool draws, crops, JSON as the tool's, COCO
results with the tool's ids and masks scored by an evaluator, per-call object choice."""

import json
import os
import subprocess

import numpy as np
import pytest

import vantra
from coco_eval import mask_of, segm_ap
from png import read_png
from support import (DEMO, TOOL, demo_model, demo_with_every_class, demo_with_relabelled_duplicate,
                     fill_check, summary, tool_json)

pytest.importorskip("cv2")  # fill_check fills polygons back with OpenCV

NAMES = ["circle", "rectangle", "triangle"]
SCENE_PNG = os.path.join(DEMO, "demo-scene.png")


@pytest.fixture(scope="module")
def model():
    with vantra.Model(demo_model(), names=NAMES) as m:
        yield m


@pytest.fixture(scope="module")
def result(model):
    return model(SCENE_PNG)


@pytest.fixture(scope="module")
def tool_doc(tmp_path_factory):
    return tool_json(demo_model(), SCENE_PNG, tmp_path_factory.mktemp("tool"))


def test_boxes_masks_and_names_as_arrays(result, tool_doc):
    boxes = [d["box"] for d in tool_doc["detections"]]
    assert result.boxes.xyxy.tolist() == [[x, y, x + w, y + h] for x, y, w, h in boxes]
    assert result.boxes.xywh.tolist() == [[x + w / 2, y + h / 2, w, h] for x, y, w, h in boxes]
    assert result.boxes.conf.dtype == np.float32 and result.boxes.cls.dtype == np.int32
    assert result.boxes.conf.tolist() == pytest.approx([d["score"] for d in tool_doc["detections"]])
    assert result.boxes.cls.tolist() == [0, 1, 2]
    data = result.masks.data
    assert data.shape == (3, 480, 640) and data is result.masks.data  # made once
    for i, d in enumerate(tool_doc["detections"]):
        assert np.array_equal(data[i] != 0, mask_of(d["segmentation"]))
    assert len(result.names) == 80 and [result.names[k] for k in (0, 1, 2, 3)] == NAMES + ["class_3"]


def obj(mask, offset=(0, 0), image_size=(40, 30)):
    mask = np.array(mask, np.uint8) * 255
    return vantra.Object(0, "class_0", 0.5, (0.0, 0.0, 1.0, 1.0), offset, image_size, mask, None)


def disc(size, radius, centre):
    y, x = np.mgrid[:size[0], :size[1]]
    return (x - centre[0]) ** 2 + (y - centre[1]) ** 2 <= radius ** 2


RING = disc((21, 21), 10, (10, 10)) & ~disc((21, 21), 4, (10, 10))
TWO_PARTS = np.zeros((12, 20), bool)
TWO_PARTS[1:4, 1:4] = True     # 9 pixels
TWO_PARTS[5:11, 8:19] = True   # the larger part
DIAGONAL = np.eye(9, dtype=bool)

# mask, its offset, the number of parts
SHAPES = [
    pytest.param(RING, (3, 2), 1, id="ring: the hole filled"),
    pytest.param(TWO_PARTS, (10, 10), 2, id="two parts"),
    pytest.param(DIAGONAL, (0, 0), 1, id="diagonal line one pixel thin"),
    pytest.param([[1]], (39, 29), 1, id="one pixel in the image's corner"),
    pytest.param(np.ones((30, 40), bool), (0, 0), 1, id="the whole image"),
]


@pytest.mark.parametrize("mask, offset, parts", SHAPES)
def test_polygons_fill_back_to_their_masks(mask, offset, parts):
    o = obj(mask, offset)
    result = vantra.Result([o], vantra.Timings(0, 0, 0, 0), (40, 30))
    outlines = result.masks.polygons[0]
    assert len(outlines) == parts
    assert fill_check(o.full_mask(), outlines) == ""
    largest = max(outlines, key=lambda p: fill_area(p, (30, 40)))
    assert np.array_equal(result.masks.xy[0], largest.astype(np.float32))
    assert np.allclose(result.masks.xyn[0] * [40, 30], result.masks.xy[0])


def fill_area(points, shape):
    import cv2
    canvas = np.zeros(shape, np.uint8)
    cv2.fillPoly(canvas, [points.reshape(-1, 1, 2)], 1)
    return canvas.sum()


def test_demo_polygons_and_label_files_read_back(result, tmp_path):
    for o, outlines in zip(result, result.masks.polygons):
        assert len(outlines) == 1 and fill_check(o.full_mask(), outlines) == ""
    path = result.save_txt(tmp_path / "labels" / "demo-scene.txt")
    rows = [line.split() for line in open(path).read().splitlines()]
    assert [r[0] for r in rows] == ["0", "1", "2"]
    for o, row, xyn in zip(result, rows, result.masks.xyn):
        values = np.array(row[1:], dtype=np.float64).reshape(-1, 2)
        assert ((values >= 0) & (values <= 1)).all()
        assert np.allclose(values, xyn, rtol=1e-5, atol=1e-6)
        pixels = np.rint(values * [640, 480]).astype(np.int32)
        assert fill_check(o.full_mask(), [pixels]) == ""
    with_conf = open(result.save_txt(tmp_path / "conf.txt", save_conf=True)).read().splitlines()
    assert [float(line.split()[-1]) for line in with_conf] == pytest.approx([0.9, 0.85, 0.8])
    empty = vantra.Result([], vantra.Timings(0, 0, 0, 0), (640, 480))
    assert open(empty.save_txt(tmp_path / "empty.txt")).read() == ""


def test_drawing_as_the_tool_draws(model, result, scene, tmp_path):
    overlay = tmp_path / "tool.png"
    subprocess.run([TOOL, "--model", demo_model(), "--image", SCENE_PNG, "--labels",
                    os.path.join(DEMO, "demo-labels.txt"), "--out", str(overlay), "--quiet"],
                   check=True, capture_output=True, timeout=120)
    drawn = result.plot()  # B, G, R, as the image was read
    assert np.array_equal(drawn[..., ::-1], read_png(str(overlay)))
    assert np.array_equal(read_png(result.save(tmp_path / "saved.png")), drawn[..., ::-1])
    # R, G, B in, R, G, B out; the image itself is left alone.
    before = scene.copy()
    assert np.array_equal(model(scene, "rgb").plot(), drawn[..., ::-1])
    assert np.array_equal(scene, before)

    changed = (drawn != result.image).any(axis=2)
    near_boxes = np.zeros_like(changed)
    for x0, y0, x1, y1 in result.boxes.xyxy.astype(int):
        near_boxes[max(0, y0 - 40):y1 + 4, max(0, x0 - 4):x1 + 4] = True
    assert not (changed & ~near_boxes).any()
    inner = [m != 0 for m in result.masks.data]
    for m in inner:
        assert changed[m].mean() > 0.99  # tinted
    nothing = result.plot(masks=False, boxes=False, labels=False)
    assert np.array_equal(nothing, result.image)
    masks_only = (result.plot(boxes=False, labels=False) != result.image).any(axis=2)
    assert not (masks_only & ~np.logical_or.reduce(inner)).any()
    counts = [(result.plot(**kw) != result.image).any(axis=2).sum()
              for kw in ({"masks": False, "labels": False}, {"masks": False, "labels": False, "line_width": 6})]
    assert counts[1] > 2 * counts[0]
    labelled = (result.plot(masks=False, boxes=False, conf=False) != result.image).any(axis=2).sum()
    with_scores = (result.plot(masks=False, boxes=False) != result.image).any(axis=2).sum()
    assert 0 < labelled < with_scores


def test_crops(result, tmp_path):
    paths = result.save_crop(tmp_path / "crops")
    assert [os.path.relpath(p, tmp_path / "crops") for p in paths] == \
        ["circle/demo-scene.png", "rectangle/demo-scene.png", "triangle/demo-scene.png"]
    rgb = result.image[..., ::-1]
    for p, (x0, y0, x1, y1) in zip(paths, result.boxes.xyxy.astype(int)):
        assert np.array_equal(read_png(p), rgb[y0:y1, x0:x1])


# plot() options and vantra-seg's that draw the same
STYLES = [
    pytest.param({"line_width": 5, "conf": False}, ["--line-width", "5", "--hide-conf"], id="wide lines, no scores"),
    pytest.param({"labels": False}, ["--hide-labels"], id="no labels"),
    pytest.param({"boxes": False, "labels": False}, ["--hide-boxes", "--hide-labels"], id="masks only"),
    pytest.param({"masks": False}, ["--hide-masks"], id="no masks"),
]


@pytest.mark.parametrize("style, options", STYLES)
def test_files_as_the_tool_writes_them(style, options, tmp_path):
    """Label files, crops (two objects of one label among them), overlays in each style and
    the JSON's polygons, Python's and vantra-seg's."""
    labels = tmp_path / "labels.txt"
    labels.write_text("shape\nshape\ntriangle\n")
    tool = tmp_path / "tool"
    subprocess.run([TOOL, "--model", demo_model(), SCENE_PNG, "--labels", str(labels), "--out-dir",
                    str(tool), "--save-txt", "--save-crop", *options],
                   check=True, capture_output=True, timeout=120)
    with vantra.Model(demo_model(), names=["shape", "shape", "triangle"]) as model:
        result = model(SCENE_PNG)
    ours = tmp_path / "python"
    result.save(ours / "demo-scene.png", **style)
    result.save_txt(ours / "labels" / "demo-scene.txt")
    crops = result.save_crop(ours / "crops")
    assert [os.path.relpath(p, ours) for p in crops] == \
        ["crops/shape/demo-scene.png", "crops/shape/demo-scene-2.png", "crops/triangle/demo-scene.png"]
    for name in ["demo-scene.png"] + [os.path.relpath(p, ours) for p in crops]:
        assert np.array_equal(read_png(str(ours / name)), read_png(str(tool / name))), name
    assert (ours / "labels" / "demo-scene.txt").read_bytes() == (tool / "labels" / "demo-scene.txt").read_bytes()
    theirs = json.loads((tool / "demo-scene.json").read_text())["detections"]
    assert [d["polygons"] for d in json.loads(result.to_json())["detections"]] == \
        [d["polygons"] for d in theirs]


def test_json_as_the_tool_writes_it(result, tool_doc):
    doc = json.loads(result.to_json())
    assert doc["image"] == {"file": SCENE_PNG, "width": 640, "height": 480, "format": "bgr"}
    assert set(doc["timings_ms"]) == {"preprocess", "inference", "postprocess", "total"}
    for ours, theirs, outlines in zip(doc["detections"], tool_doc["detections"], result.masks.polygons):
        assert ours == theirs
        assert ours["polygons"] == [p.reshape(-1).tolist() for p in outlines]


def tool_coco(model, image, tmp_path, *options):
    out = tmp_path / "coco.json"
    subprocess.run([TOOL, "--model", model, "--image", image, "--coco", str(out), "--quiet", *options],
                   check=True, capture_output=True, timeout=120)
    return json.loads(out.read_text())


def test_coco_ids_and_masks_as_the_tools(tmp_path):
    path = demo_with_every_class(tmp_path / "every-class.vnpu")
    with vantra.Model(path) as model:
        result = model(SCENE_PNG)
    theirs = tool_coco(path, SCENE_PNG, tmp_path)
    ours = result.to_coco()
    assert len(ours) == len(theirs) > 80
    assert sorted({o["category_id"] for o in ours}) == sorted({t["category_id"] for t in theirs})
    for o, t in zip(ours, theirs):
        assert (o["image_id"], o["category_id"], o["bbox"], o["score"], o["segmentation"]) == \
            (t["image_id"], t["category_id"], t["bbox"], t["score"], t["segmentation"])
    assert 90 in {o["category_id"] for o in ours} and 12 not in {o["category_id"] for o in ours}
    # Category ids of a ground truth: class k gets the k-th; classes past them are left out.
    chosen = result.to_coco(image_id=42, category_ids=[7, 9])
    assert {(o["category_id"], o["image_id"]) for o in chosen} == {(7, 42), (9, 42)}
    assert {o["category_id"] for o in result.to_coco(category_ids={2: 5})} == {5}


def test_coco_results_scored(result, tmp_path):
    # The ground truth: the demo's shapes as COCO annotations of image 1, categories 1 to 3.
    annotations = [{"id": k + 1, "image_id": 1, "category_id": k + 1, "iscrowd": 0,
                    "segmentation": d["segmentation"]}
                   for k, d in enumerate(tool_coco(demo_model(), SCENE_PNG, tmp_path))]
    truth = {"images": [{"id": 1, "file_name": "demo-scene.png", "width": 640, "height": 480}],
             "categories": [{"id": k} for k in (1, 2, 3)], "annotations": annotations}
    (tmp_path / "results.json").write_text(json.dumps(result.to_coco()))
    written = json.loads((tmp_path / "results.json").read_text())
    assert all(isinstance(r["segmentation"]["counts"], str) for r in written)
    assert segm_ap(truth, written) == pytest.approx(1.0)
    assert segm_ap(truth, result.to_coco(category_ids=range(80))) == 0.0  # 0-based ids
    assert segm_ap(truth, result.to_coco(image_id=2)) == 0.0
    with_counts = result.to_coco(rle="counts")
    assert segm_ap(truth, with_counts) == pytest.approx(1.0)
    try:
        from pycocotools.coco import COCO
        from pycocotools.cocoeval import COCOeval
    except ImportError:
        return
    (tmp_path / "truth.json").write_text(json.dumps(truth))
    gt = COCO(str(tmp_path / "truth.json"))
    evaluation = COCOeval(gt, gt.loadRes(str(tmp_path / "results.json")), "segm")
    evaluation.evaluate()
    evaluation.accumulate()
    evaluation.summarize()
    assert evaluation.stats[0] == pytest.approx(1.0)


# per-call choice, and vantra-seg's options that make the same
CHOICES = [
    pytest.param({"classes": [0, 2]}, ["--classes", "0,2"], id="classes"),
    pytest.param({"classes": 5}, ["--classes", "5"], id="one class"),
    pytest.param({"max_det": 2}, ["--max-det", "2"], id="max_det"),
    pytest.param({"conf": 0.86}, ["--conf", "0.86"], id="conf"),
    pytest.param({"conf": 0.5, "classes": [1, 5], "max_det": 1},
                 ["--conf", "0.5", "--classes", "1,5", "--max-det", "1"], id="all three"),
]


@pytest.mark.parametrize("kwargs, options", CHOICES)
def test_objects_chosen_per_call_as_the_tool_chooses(kwargs, options, tmp_path):
    path = demo_with_relabelled_duplicate(tmp_path / "relabelled.vnpu")
    theirs = tool_json(path, SCENE_PNG, tmp_path, *options)["detections"]
    with vantra.Model(path) as model:
        ours = model(SCENE_PNG, **kwargs)
        streamed = next(model.stream([SCENE_PNG], **kwargs))
        assert summary(streamed) == summary(ours)
        with pytest.raises(ValueError, match="below the model's threshold"):
            model(SCENE_PNG, conf=0.1)
    assert [(o.class_id, o.score, list(o.box)) for o in ours] == \
        [(d["class_id"], d["score"], d["box"]) for d in theirs]


def test_drawing_track_ids(model):
    result = model(SCENE_PNG)
    untracked = result.plot()
    with vantra.Tracker() as tracker:
        tracker.update(result)
    assert [o.track_id for o in result] == [1, 2, 3]
    tracked = result.plot()  # labels "id:<k> ..." in the tracks' colours
    assert not np.array_equal(tracked, untracked)
    assert np.array_equal(result.plot(track_ids=[None, None, None]), untracked)
