"""numpy arrays as vantra_image records: shapes checked, row padding kept when it can be."""

import ctypes
import os

import numpy as np

from . import _library as lib

# format name: (pixel format code, channels; 0 for the two-plane 4:2:0 formats)
FORMATS = {
    "gray": (lib.PIXEL_GRAY8, 1),
    "grey": (lib.PIXEL_GRAY8, 1),
    "rgb": (lib.PIXEL_RGB888, 3),
    "bgr": (lib.PIXEL_BGR888, 3),
    "rgba": (lib.PIXEL_RGBA8888, 4),
    "bgra": (lib.PIXEL_BGRA8888, 4),
    "nv12": (lib.PIXEL_NV12, 0),
    "nv21": (lib.PIXEL_NV21, 0),
}

_INT32_MAX = 2 ** 31 - 1

# The pixel budget of images, as the library's and vantra-seg's for image files
# (utils/image_budget.h): VANTRA_MAX_IMAGE_PIXELS, a whole number above 0, replaces it.
DEFAULT_MAX_IMAGE_PIXELS = 200000000
MAX_IMAGE_PIXELS_VARIABLE = "VANTRA_MAX_IMAGE_PIXELS"


def max_image_pixels():
    """The most pixels (width x height) an image may have: VANTRA_MAX_IMAGE_PIXELS, else
    200000000."""
    text = os.environ.get(MAX_IMAGE_PIXELS_VARIABLE, "")
    if text.isascii() and text.isdigit() and int(text) > 0:
        return int(text)
    return DEFAULT_MAX_IMAGE_PIXELS


def _shape_text(shape):
    return "x".join(str(n) for n in shape) if shape else "a scalar"


def _expected(name, channels):
    if channels == 0:
        return "a (H*3/2) x W array (H luma rows, then H/2 rows of interleaved chroma)"
    if channels == 1:
        return "an H x W array"
    return "an H x W x %d array" % channels


def image_record(image, format="rgb"):
    """(record, pixels): the vantra_image for image, and the array it points into.

    The record points into image itself when its rows are contiguous (pixels packed within
    each row, rows at a positive stride at least a row long): padding between rows is
    passed as the stride. Any other layout is copied into a packed array first. Keep the
    returned array alive while the record is used. Raises TypeError or ValueError before
    anything reaches the library (or is copied): also for images of more pixels than
    max_image_pixels().
    """
    if not isinstance(format, str) or format.lower() not in FORMATS:
        raise ValueError("unknown pixel format %r: use one of %s"
                         % (format, ", ".join(sorted(FORMATS))))
    name = format.lower()
    code, channels = FORMATS[name]
    if not isinstance(image, np.ndarray):
        image = np.asarray(image)
    if image.dtype != np.uint8:
        raise TypeError("images are arrays of uint8, not %s" % image.dtype)
    wanted_ndim = 3 if channels > 1 else 2
    if image.ndim != wanted_ndim or (channels > 1 and image.shape[2] != channels):
        hint = ""
        if image.ndim == 3 and image.shape[2] in (3, 4) and channels <= 1:
            hint = " (for colour pixels pass format='rgb', 'bgr', 'rgba' or 'bgra')"
        elif image.ndim == 2 and channels > 1:
            hint = " (for grey pixels pass format='gray', for NV12/NV21 format='nv12'/'nv21')"
        raise ValueError("format %r needs %s, not %s%s"
                         % (name, _expected(name, channels), _shape_text(image.shape), hint))
    rows, width = image.shape[0], image.shape[1]
    if rows == 0 or width == 0:
        raise ValueError("the image is empty (%s)" % _shape_text(image.shape))
    height = rows
    if channels == 0:
        if rows % 3 != 0 or width % 2 != 0:
            raise ValueError("format %r needs %s, H*3/2 rows and an even width, not %s"
                             % (name, _expected(name, channels), _shape_text(image.shape)))
        height = rows // 3 * 2
    row_length = width * max(channels, 1)
    if row_length * rows > _INT32_MAX:
        raise ValueError("the image is too large: %d bytes of pixels, the library takes at most %d"
                         % (row_length * rows, _INT32_MAX))
    budget = max_image_pixels()
    if width * height > budget:
        raise ValueError("the image is %dx%d (%d pixels), more than the %d pixels an image may have "
                         "(%s)" % (width, height, width * height, budget, MAX_IMAGE_PIXELS_VARIABLE))

    pixel_step = image.strides[1] if channels <= 1 else image.strides[2]
    packed_pixels = pixel_step == 1 and (channels <= 1 or image.strides[1] == channels)
    row_stride = image.strides[0]
    if rows == 1:
        row_stride = row_length  # a single row's stride means nothing
    if not (packed_pixels and row_length <= row_stride <= _INT32_MAX):
        image = np.ascontiguousarray(image)
        row_stride = row_length

    record = lib.ImageRecord()
    record.struct_size = ctypes.sizeof(lib.ImageRecord)
    record.version = 1
    record.data = image.ctypes.data
    record.width = width
    record.height = height
    record.stride = row_stride
    record.format = code
    return record, image
