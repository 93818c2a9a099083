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
