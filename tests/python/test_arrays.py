"""numpy arrays to image records: rows passed in place with their padding, or copied when
they are not contiguous; wrong dtypes, shapes and formats refused before the library."""

import os
import re

import numpy as np
import pytest

import vantra
from vantra import _image
from support import REPO, demo_model

BASE = np.arange(8 * 40 * 4, dtype=np.uint8).reshape(8, 40, 4)
GREY = np.arange(12 * 64, dtype=np.uint8).reshape(12, 64)


# format, array, whether it is passed in place, the record's (width, height, stride)
LAYOUTS = [
    pytest.param("rgba", BASE, True, (40, 8, 160), id="packed"),
    pytest.param("rgb", BASE[:, :, :3], False, (40, 8, 120), id="channels sliced"),
    pytest.param("rgb", np.ascontiguousarray(BASE[:, :, :3])[1:7, 2:30], True, (28, 6, 120),
                 id="window of rows"),
    pytest.param("gray", GREY[::2], True, (64, 6, 128), id="every other row"),
    pytest.param("gray", GREY[:, ::2], False, (32, 12, 32), id="every other pixel"),
    pytest.param("gray", GREY[::-1], False, (64, 12, 64), id="rows reversed"),
    pytest.param("gray", np.asfortranarray(GREY), False, (64, 12, 64), id="column-major"),
    pytest.param("gray", GREY[3:4], True, (64, 1, 64), id="one row"),
    pytest.param("gray", np.lib.stride_tricks.as_strided(GREY, (12, 64), (32, 1)), False,
                 (64, 12, 64), id="overlapping rows"),
    pytest.param("nv12", GREY[:, 8:40], True, (32, 8, 64), id="nv12 window"),
    pytest.param("bgra", BASE[:, ::-1], False, (40, 8, 160), id="pixels reversed"),
]


@pytest.mark.parametrize("format, array, in_place, geometry", LAYOUTS)
def test_rows_in_place_or_copied(format, array, in_place, geometry):
    record, pixels = _image.image_record(array, format)
    assert (record.width, record.height, record.stride) == geometry
    assert (record.data == array.ctypes.data) == in_place
    assert record.data == pixels.ctypes.data and record.struct_size == 64 and record.version == 1
    assert record.format == _image.FORMATS[format][0]
    # What the library reads: rows of width * channels bytes, stride apart.
    row = record.width * (array.shape[2] if array.ndim == 3 else 1)
    rows = array.shape[0]
    span = (rows - 1) * record.stride + row
    read = np.ctypeslib.as_array((np.ctypeslib.ctypes.c_uint8 * span).from_address(record.data))
    seen = np.stack([read[r * record.stride:r * record.stride + row] for r in range(rows)])
    assert np.array_equal(seen, array.reshape(rows, row))


# array, format, error type, message pattern
BAD = [
    pytest.param(np.zeros((4, 4, 3), np.float32), "rgb", TypeError, "uint8, not float32", id="float32"),
    pytest.param(np.zeros((4, 4, 3), np.uint16), "rgb", TypeError, "uint8, not uint16", id="uint16"),
    pytest.param(np.zeros((4, 4), bool), "gray", TypeError, "uint8, not bool", id="bool"),
    pytest.param([[1, 2], [3, 4]], "gray", TypeError, "uint8, not int64", id="list of ints"),
    pytest.param(np.zeros((4, 4), np.uint8), "rgb", ValueError,
                 r"'rgb' needs an H x W x 3 array, not 4x4 \(for grey pixels", id="grey as rgb"),
    pytest.param(np.zeros((4, 4, 4), np.uint8), "rgb", ValueError, "not 4x4x4", id="four channels as rgb"),
    pytest.param(np.zeros((4, 4, 3), np.uint8), "rgba", ValueError, "H x W x 4 array, not 4x4x3", id="three as rgba"),
    pytest.param(np.zeros((4, 4, 3), np.uint8), "gray", ValueError,
                 r"an H x W array, not 4x4x3 \(for colour pixels", id="colour as grey"),
    pytest.param(np.zeros(16, np.uint8), "gray", ValueError, "not 16", id="one dimension"),
    pytest.param(np.zeros((2, 4, 4, 3), np.uint8), "rgb", ValueError, "not 2x4x4x3", id="four dimensions"),
    pytest.param(np.zeros((0, 4, 3), np.uint8), "rgb", ValueError, "empty", id="no rows"),
    pytest.param(np.zeros((4, 0), np.uint8), "gray", ValueError, "empty", id="no columns"),
    pytest.param(np.zeros((8, 4), np.uint8), "nv12", ValueError, r"H\*3/2 rows.*not 8x4", id="nv12 rows"),
    pytest.param(np.zeros((6, 5), np.uint8), "nv21", ValueError, "even width, not 6x5", id="nv21 odd width"),
    pytest.param(np.zeros((4, 4, 3), np.uint8), "yuv", ValueError, "unknown pixel format 'yuv'", id="unknown format"),
    pytest.param(np.zeros((4, 4, 3), np.uint8), 1, ValueError, "unknown pixel format 1", id="format code"),
]


class NoLibrary:
    def vantra_infer(self, *args):
        raise AssertionError("vantra_infer was called")


@pytest.mark.parametrize("array, format, error, message", BAD)
def test_bad_images_never_reach_the_library(array, format, error, message):
    model = vantra.Model(demo_model())
    library, model._lib = model._lib, NoLibrary()
    try:
        with pytest.raises(error, match=message):
            model(array, format)
    finally:
        model._lib = library
        model.close()


def test_huge_images_are_refused_before_the_library():
    # A broadcast view: 2^31 bytes of pixels described without allocating them.
    huge = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (32768, 21846, 3))
    with pytest.raises(ValueError, match="too large"):
        _image.image_record(huge, "rgb")


def test_images_beyond_the_pixel_budget_are_refused_before_any_copy(scene, monkeypatch):
    # 2.1 GB of pixels in a layout that would be copied: refused by its size, nothing
    # allocated. The default budget is the tool's and the library's (one home: the header).
    huge = np.broadcast_to(np.zeros((1, 1, 3), np.uint8), (26700, 26700, 3))
    with pytest.raises(ValueError, match=r"^the image is 26700x26700 \(712890000 pixels\), more than "
                                         r"the 200000000 pixels an image may have "
                                         r"\(VANTRA_MAX_IMAGE_PIXELS\)$"):
        _image.image_record(huge, "rgb")
    header = open(os.path.join(REPO, "utils", "image_budget.h")).read()
    assert re.search(r"kDefaultMaxImagePixels = (\d+);", header).group(1) == str(
        _image.DEFAULT_MAX_IMAGE_PIXELS)

    for value, refused in (("307199", True), ("307200", False), ("0", False), ("12x", False)):
        monkeypatch.setenv("VANTRA_MAX_IMAGE_PIXELS", value)
        if refused:
            with pytest.raises(ValueError, match=r"640x480 \(307200 pixels\), more than the 307199"):
                _image.image_record(scene, "rgb")
        else:
            _image.image_record(scene, "rgb")
    nv12 = np.zeros((720, 640), np.uint8)  # 640 x 480 pixels in 720 rows
    monkeypatch.setenv("VANTRA_MAX_IMAGE_PIXELS", "307199")
    with pytest.raises(ValueError, match=r"640x480"):
        _image.image_record(nv12, "nv12")
