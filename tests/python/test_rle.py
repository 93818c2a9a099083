"""An object's mask pasted into its frame and as COCO run-length counts, at the image's
edges and beyond them."""

import numpy as np
import pytest

from vantra import Object

ONE = [[255]]
ALL = [[255, 255, 255], [255, 255, 255]]
L_SHAPE = [[255, 0], [255, 255]]


def obj(mask, x, y, width=3, height=2):
    mask = np.array(mask, dtype=np.uint8).reshape(len(mask), -1) if len(mask) else np.zeros((0, 0), np.uint8)
    return Object(class_id=4, label="class_4", score=0.5, box=(0.0, 0.0, 1.0, 1.0),
                  mask_offset=(x, y), image_size=(width, height), mask=mask, view_of=None)


# The cases vantra-seg's encoder is tested with, in a 3 x 2 image.
@pytest.mark.parametrize("mask, x, y, counts", [
    (ONE, 1, 0, [2, 1, 3]),        # pixel (1, 0) is index 2
    (ONE, 0, 0, [0, 1, 5]),        # a mask at the first pixel starts with an empty zero run
    (ONE, 2, 1, [5, 1]),           # a mask at the last pixel ends without a zero run
    (ALL, 0, 0, [0, 6]),
    (L_SHAPE, 1, 0, [2, 2, 1, 1]),  # column 1 full, column 2 only its lower pixel
    (ALL, 2, 1, [5, 1]),           # the part outside the image is dropped
    ([], 0, 0, [6]),
    (ONE, 5, 5, [6]),
    (ALL, -2, -1, [0, 1, 5]),      # and the part left of and above it
])
def test_counts_as_the_tool_writes_them(mask, x, y, counts):
    segmentation = obj(mask, x, y).to_coco(rle="counts")["segmentation"]
    assert segmentation == {"size": [2, 3], "counts": counts}


def reference_frame(mask, x, y, width, height):
    frame = np.zeros((height, width), np.uint8)
    for r in range(mask.shape[0]):
        for c in range(mask.shape[1]):
            if 0 <= y + r < height and 0 <= x + c < width:
                frame[y + r, x + c] = mask[r, c]
    return frame


def reference_counts(frame):
    counts, current, run = [], 0, 0
    for v in frame.T.ravel():
        inside = 1 if v else 0
        if inside != current:
            counts.append(run)
            current, run = inside, 0
        run += 1
    return counts + [run]


def test_random_masks_against_a_plain_encoder():
    rng = np.random.default_rng(5)
    for _ in range(200):
        width, height = rng.integers(1, 12, size=2)
        mask = (rng.random(rng.integers(1, 9, size=2)) < 0.6).astype(np.uint8) * 255
        x, y = rng.integers(-6, 13, size=2)
        o = obj(mask, int(x), int(y), int(width), int(height))
        frame = reference_frame(mask, x, y, width, height)
        assert np.array_equal(o.full_mask(), frame)
        coco = o.to_coco(rle="counts")
        assert coco["segmentation"]["counts"] == reference_counts(frame)
        assert coco["area"] == np.count_nonzero(mask)
