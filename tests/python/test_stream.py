"""vantra.Model(workers=N).stream(): results in frame order equal to calls on one context,
failing frames, the GIL released while the pool works, and a stream left early."""

import threading
import time

import numpy as np
import pytest

import vantra
from support import demo_model, replay_model_with, summary


def frames(scene):
    """RGBA frames of the scene at several sizes; those 300 wide fail (the accelerator that
    converts RGBA takes widths that are multiples of 16 only)."""
    rgba = np.concatenate((scene, np.full(scene.shape[:2] + (1,), 255, np.uint8)), axis=2)
    out = []
    for k, (h, w) in enumerate([(480, 640), (240, 320), (200, 300), (480, 320), (360, 640)] * 2):
        out.append(np.ascontiguousarray(np.roll(rgba, 17 * k, axis=1)[:h, :w]))
    return out


def one_by_one(model, images):
    out = []
    for image in images:
        try:
            out.append(summary(model(image, format="rgba")))
        except vantra.VantraError as e:
            out.append(e.code)
    return out


@pytest.mark.parametrize("layout", ["two-output", "thirteen-output"])
def test_stream_equals_one_context(layout, scene):
    images = frames(scene)
    names = ("circle", None, "triangle")
    with vantra.Model(demo_model(layout), names=names) as model:
        expected = one_by_one(model, images)
        info = model.info
    assert -3 in expected and any(isinstance(e, list) and e for e in expected)
    assert {o[1] for e in expected if isinstance(e, list) for o in e} == {"circle", "class_1", "triangle"}
    for workers in (1, 2, 3, None):
        with vantra.Model(demo_model(layout), names=names, workers=workers) as model:
            assert model.info == info
            got = [r.code if isinstance(r, vantra.VantraError) else summary(r)
                   for r in model.stream(iter(images), format="rgba", on_error="yield")]
            assert got == expected, "workers=%r" % (workers,)
            with pytest.raises(vantra.VantraError, match=r"returned -3"):
                list(model.stream(images, format="rgba"))
            assert summary(model(images[0], format="rgba")) == expected[0]  # the pool is empty again


def test_stream_left_early_and_misuse(scene):
    with vantra.Model(demo_model(), workers=2) as model:
        stream = model.stream([scene] * 8)
        first = next(stream)
        with pytest.raises(RuntimeError, match="stream"):
            model(scene)
        stream.close()
        assert summary(model(scene)) == summary(first)
    assert model.closed
    with pytest.raises(ValueError, match="workers must be"):
        vantra.Model(demo_model(), workers=65)


def test_waiting_releases_the_gil(scene, tmp_path):
    slow = replay_model_with(demo_model(), tmp_path / "slow.vnpu", {"run_delay_ms": 300})
    counted = [0]
    running = threading.Event()
    done = threading.Event()

    def count():
        running.set()
        while not done.is_set():
            counted[0] += 1

    with vantra.Model(slow, workers=1) as single, vantra.Model(slow, workers=2) as pool:
        worker = threading.Thread(target=count)
        worker.start()
        running.wait()
        try:
            for model in (single, pool):
                before = counted[0]
                results = list(model.stream([scene, scene]))
                assert [len(r) for r in results] == [3, 3]
                # The counting thread ran while this one waited for the runs.
                assert counted[0] - before > 1000
        finally:
            done.set()
            worker.join()


def test_stream_mask_views(scene):
    with vantra.Model(demo_model(), workers=2) as model:
        expected = summary(model(scene))
        stream = model.stream([scene] * 6, copy=False)
        first = next(stream)
        kept = first[0].mask  # a view into the pool's buffers
        assert summary(first) == expected
        with pytest.raises(RuntimeError, match="still referenced"):
            next(stream)  # the next take would free what `kept` shows
        del kept
        # The failed take ended the stream with frames in the pool; with the view gone the
        # next call takes them first and gets its own result.
        assert summary(model(scene)) == expected
        got = [summary(r) for r in model.stream([scene] * 3, copy=False)]
        assert got == [expected] * 3
