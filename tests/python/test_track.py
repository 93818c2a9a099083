"""vantra.Tracker: ids through motion and a weak frame, masks for mask IoU, settings refused,
a closed tracker."""

import numpy as np
import pytest

import vantra


def frame(*boxes):
    """A result of objects (class 0) at the given (x, y, w, h, score), each with a full mask."""
    objects = []
    for x, y, w, h, score in boxes:
        mask = np.full((h, w), 255, dtype=np.uint8)
        objects.append(vantra.Object(0, "class_0", score, (float(x), float(y), float(w), float(h)),
                                     (x, y), (1280, 720), mask, None))
    return vantra.Result(objects, vantra.Timings(0, 0, 0, 0), (1280, 720))


@pytest.mark.parametrize("mask_iou", [False, True])
def test_ids_follow_two_objects_through_a_weak_frame(mask_iou):
    with vantra.Tracker(mask_iou=mask_iou) as tracker:
        seen = []
        for k in range(30):
            result = tracker.update(frame((100 + 4 * k, 100, 60, 80, 0.3 if k == 12 else 0.9),
                                          (900 - 4 * k, 400, 60, 80, 0.9)))
            seen.append([o.track_id for o in result])
        assert all(ids == [1, 2] for ids in seen)
        tracker.update(frame((220, 100, 60, 80, 0.9)))
        assert tracker.lost_ids == [2]
        tracker.reset()
        assert [o.track_id for o in tracker.update(frame((0, 0, 50, 50, 0.9)))] == [1]


def test_low_scores_start_no_track_and_bad_settings_are_refused():
    with vantra.Tracker() as tracker:
        assert [o.track_id for o in tracker.update(frame((0, 0, 50, 50, 0.55)))] == [None]
    for kwargs in ({"high": 1.5}, {"low": 0.7}, {"match": float("nan")}, {"buffer": -1}):
        with pytest.raises(ValueError):
            vantra.Tracker(**kwargs)
    tracker = vantra.Tracker()
    tracker.close()
    with pytest.raises(ValueError):
        tracker.update(frame())


def iou(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    w = min(ax + aw, bx + bw) - max(ax, bx)
    h = min(ay + ah, by + bh) - max(ay, by)
    inter = max(w, 0) * max(h, 0)
    return inter / (aw * ah + bw * bh - inter)


@pytest.mark.parametrize("workers", [1, 3])
def test_track_follows_every_object_of_the_moving_demo(workers):
    """Each true object of the moving demo is matched to one track id over the clip, and
    no two true objects share one."""
    import json
    import os
    import support
    video = os.path.join(support.DEMO, "video")
    truth = {}
    with open(os.path.join(video, "demo-video-truth.jsonl")) as f:
        for line in f:
            d = json.loads(line)
            truth[d["frame"]] = d["objects"]
    tracks_of = {}
    matched = total = 0
    with vantra.Model(os.path.join(video, "demo-video-two-output.vnpu"), workers=workers) as model:
        for result in model.track(os.path.join(video, "demo-video.avi")):
            for t in truth[result.frame]:
                total += 1
                hits = [o.track_id for o in result
                        if o.track_id is not None and iou(t["box"], o.box) >= 0.5]
                if hits:
                    matched += 1
                    tracks_of.setdefault(t["id"], set()).update(hits)
    assert all(len(ids) == 1 for ids in tracks_of.values()), tracks_of
    owners = [next(iter(ids)) for ids in tracks_of.values()]
    assert len(set(owners)) == len(owners)
    assert matched >= 0.99 * total


def test_track_sees_detections_below_the_models_threshold_and_reports_from_conf(scene):
    import support
    frames = [scene] * 4
    with vantra.Model(support.demo_model(), conf=0.85) as model:
        # The model's own threshold: the triangle (0.80) is not reported.
        results = list(model.track(frames, format="rgb"))
        assert [[(o.label, o.track_id) for o in r] for r in results] == [[("class_0", 1), ("class_1", 2)]] * 4
        # A lower conf than the model's: the tracker's own context at its low threshold runs them.
        results = list(model.track(frames, format="rgb", conf=0.5, tracker={"new_track": 0.7},
                                   max_det=2))
        assert [[o.track_id for o in r] for r in results] == [[1, 2]] * 4
        with pytest.raises(TypeError):
            next(model.track(frames, tracker="bytetrack"))
        tracker = vantra.Tracker()
        ids = [[o.track_id for o in r] for r in model.track(frames, format="rgb", conf=0.5, tracker=tracker)]
        assert ids == [[1, 2, 3]] * 4
        # persist=True keeps the ids of one call for the next.
        first = next(model.track([scene], format="rgb", persist=True))
        again = next(model.track([scene], format="rgb", persist=True))
        assert [o.track_id for o in first] == [o.track_id for o in again] == [1, 2]
