"""vantra.Model: models the library refuses, thresholds, what a model takes and gives, class
names, masks copied or viewed across calls, and models on threads of their own."""

import math
import threading
import time

import numpy as np
import pytest

import vantra
from support import REPO, demo_model, demo_with_relabelled_duplicate, replay_model_with, summary


# model path (from tmp_path), message pattern
REFUSED = [
    pytest.param(lambda t: t / "missing.vnpu", r"cannot read model '.*missing\.vnpu': no such file", id="missing"),
    pytest.param(lambda t: t, r"cannot read model '.*': it is a directory", id="directory"),
    pytest.param(lambda t: REPO + "/README.md",
                 r"did not accept model '.*README\.md' \(vantra_create returned -2\): .*only replay "
                 r"models \(\.vnpu files\) load", id="not a replay model"),
    pytest.param(lambda t: replay_model_with(demo_model(), t / "init.vnpu", {"init": -5}),
                 r"did not accept model '.*init\.vnpu'", id="runtime refuses"),
]


@pytest.mark.parametrize("path, message", REFUSED)
def test_refused_models(path, message, tmp_path):
    with pytest.raises(vantra.VantraError, match=message) as caught:
        vantra.Model(path(tmp_path))
    assert caught.value.code == -2


@pytest.mark.parametrize("arguments, message", [
    ({"conf": 1.5}, "conf must be from 0 to 1"),
    ({"nms": -0.1}, "nms must be from 0 to 1"),
    ({"conf": math.nan}, "conf must be from 0 to 1"),
    ({"path": "demo\0.vnpu"}, "NUL byte"),
])
def test_bad_arguments(arguments, message):
    arguments = {"path": demo_model(), **arguments}
    with pytest.raises(ValueError, match=message):
        vantra.Model(**arguments)


# Model arguments, YOLO_CONF_THRESHOLD, the classes found (the demo: circle 0.90,
# rectangle 0.85, triangle 0.80, and a relabelled weaker rectangle as class 5)
THRESHOLDS = [
    pytest.param({}, None, [0, 1, 2, 5], id="defaults"),
    pytest.param({"conf": 0.86}, None, [0], id="conf"),
    pytest.param({"conf": None}, "0.82", [0, 1], id="conf from the environment"),
    pytest.param({"agnostic": True}, None, [0, 1, 2], id="agnostic"),
    pytest.param({"nms": 1.0, "agnostic": True}, None, [0, 0, 1, 2, 2, 5], id="nms"),
]


@pytest.mark.parametrize("arguments, environment, classes", THRESHOLDS)
def test_thresholds_reach_the_library(arguments, environment, classes, scene, tmp_path, monkeypatch):
    if environment is None:
        monkeypatch.delenv("YOLO_CONF_THRESHOLD", raising=False)
    else:
        monkeypatch.setenv("YOLO_CONF_THRESHOLD", environment)
    path = demo_with_relabelled_duplicate(tmp_path / "relabelled.vnpu")
    with vantra.Model(path, **arguments) as model:
        assert sorted(o.class_id for o in model(scene, "rgb")) == classes


@pytest.mark.parametrize("layout, info", [
    ("two-output", vantra.ModelInfo(640, 640, 3, 2, 80, False, 32, 160, 160)),
    ("thirteen-output", vantra.ModelInfo(640, 640, 3, 13, 80, True, 32, 160, 160)),
])
def test_model_info(layout, info):
    with vantra.Model(demo_model(layout)) as model:
        assert model.info == info
        assert model.info.class_count == 80 and model.info.quantized is info.quantized


def test_class_names_become_labels(scene):
    def labels(model):
        return [(o.class_id, o.label) for o in model(scene, "rgb")]

    long_name = "\u00e9" * 40  # 80 bytes: 31 characters fit the library's 63
    with vantra.Model(demo_model(), names=["circle", None, long_name]) as model:
        assert model.names == ("circle", None, long_name)
        assert labels(model) == [(0, "circle"), (1, "class_1"), (2, "\u00e9" * 31)]
        model.names = (n for n in ["", "rectangle"])  # any iterable; "" keeps the default
        assert model.names == ("", "rectangle")
        assert labels(model) == [(0, "class_0"), (1, "rectangle"), (2, "class_2")]
        for bad, error in [("circle", TypeError), ([b"circle"], TypeError), (["a\0b"], ValueError)]:
            with pytest.raises(error):
                model.names = bad
        assert model.names == ("", "rectangle")
        model.names = None
        assert model.names == ()
        assert labels(model) == [(0, "class_0"), (1, "class_1"), (2, "class_2")]
    with pytest.raises(ValueError, match="closed"):
        model.names = ["circle"]


def test_masks_copied_or_viewed_across_calls(scene):
    model = vantra.Model(demo_model())
    copied = model(scene, "rgb")
    kept = [o.mask.copy() for o in copied]
    assert not any(o.is_view for o in copied) and all(o.mask.flags.writeable for o in copied)

    viewed = model(scene, "rgb", copy=False)
    assert all(o.is_view and not o.mask.flags.writeable for o in viewed)
    assert [o.mask.tobytes() for o in viewed] == [m.tobytes() for m in kept]
    assert np.array_equal(viewed[0].full_mask(), copied[0].full_mask())

    # A failed call leaves the library's masks, and so the views, as they were.
    with pytest.raises(vantra.VantraError) as caught:
        model(np.zeros((480, 642, 4), np.uint8), "rgba")
    assert caught.value.code == -3
    assert [o.mask.tobytes() for o in viewed] == [m.tobytes() for m in kept]

    # A successful call replaces them: the views are refused, the copies stay.
    smaller = model(scene[:240], "rgb")
    assert [o.mask.shape for o in smaller] != [m.shape for m in kept]
    for o in viewed:
        for use in (lambda: o.mask, o.full_mask, o.to_coco):
            with pytest.raises(RuntimeError, match="copy=True"):
                use()
    assert [o.mask.tobytes() for o in copied] == [m.tobytes() for m in kept]

    last = model(scene, "rgb", copy=False)
    model.close()
    with pytest.raises(RuntimeError):
        last[0].mask
    assert copied[0].mask.tobytes() == kept[0].tobytes()
    with pytest.raises(ValueError, match="closed"):
        model(scene, "rgb")
    model.close()


@pytest.mark.parametrize("models, least, most", [
    pytest.param(2, 1, 1.6, id="a model each: in parallel"),
    pytest.param(1, 2, None, id="one model: one call after the other"),
])
def test_threads(models, least, most, scene, tmp_path):
    delay = 0.3
    slow = replay_model_with(demo_model(), tmp_path / "slow.vnpu", {"run_delay_ms": int(delay * 1000)})
    with vantra.Model(demo_model()) as fast:
        expected = summary(fast(scene, "rgb"))
    opened = [vantra.Model(slow) for _ in range(models)]
    barrier = threading.Barrier(2)
    results = [None, None]

    def work(i):
        barrier.wait()
        results[i] = summary(opened[i % models](scene, "rgb"))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start
    for m in opened:
        m.close()
    assert results == [expected, expected]
    assert elapsed >= least * delay
    if most is not None:
        assert elapsed < most * delay


def test_mask_views_never_outlive_the_library_buffers(scene):
    model = vantra.Model(demo_model())
    kept = [o.mask.copy() for o in model(scene, "rgb")]
    viewed = model(scene, "rgb", copy=False)
    masks = [o.mask for o in viewed]
    part = masks[0][1:, 1:]  # made from a view without copying: it shows the same bytes

    # The next call would free the bytes the views show: refused, and nothing runs, while
    # any of them is referenced.
    for drop in (lambda: masks.clear(), lambda: None):
        with pytest.raises(RuntimeError, match="still referenced"):
            model(scene, "rgb")
        assert [m.tobytes() for m in masks] == [k.tobytes() for k in kept[:len(masks)]]
        assert part.tobytes() == kept[0][1:, 1:].tobytes()
        drop()
    del part
    model(scene, "rgb")  # nothing referenced now: it runs
    with pytest.raises(RuntimeError, match="copy=True"):
        viewed[0].mask

    # close() keeps them until the last view is gone (under AddressSanitizer a read of
    # freed memory would end the test here).
    last = model(scene, "rgb", copy=False)
    held = last[1].mask
    model.close()
    with pytest.raises(RuntimeError, match="copy=True"):
        last[1].mask
    assert held.tobytes() == kept[1].tobytes()
    assert vantra._model._deferred
    del held
    assert not vantra._model._deferred  # the context went with the last view
    with pytest.raises(ValueError, match="closed"):
        model(scene, "rgb")
