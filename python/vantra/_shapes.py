"""The library's pictures of a result: mask outlines as polygons, and the result drawn onto
its image (the same code as vantra-seg's overlays)."""

import ctypes

import numpy as np

from . import _errors
from . import _library


class PolygonsRecord(ctypes.Structure):
    """vantra_polygons: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("polygon_count", ctypes.c_int32),
        ("point_count", ctypes.c_int32),
        ("points", ctypes.POINTER(ctypes.c_int32)),
        ("sizes", ctypes.POINTER(ctypes.c_int32)),
        ("reserved", ctypes.c_uint8 * 32),
    ]


class DrawParamsRecord(ctypes.Structure):
    """vantra_draw_params: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("line_width", ctypes.c_int32),
        ("hide_labels", ctypes.c_int32),
        ("hide_scores", ctypes.c_int32),
        ("hide_boxes", ctypes.c_int32),
        ("hide_masks", ctypes.c_int32),
        ("reserved0", ctypes.c_int32),
        ("track_ids", ctypes.POINTER(ctypes.c_int32)),
        ("reserved", ctypes.c_uint8 * 24),
    ]


assert ctypes.sizeof(PolygonsRecord) == 64 and PolygonsRecord.reserved.offset == 32
assert ctypes.sizeof(DrawParamsRecord) == 64 and DrawParamsRecord.track_ids.offset == 32

_declared = set()


def _library_with_shapes():
    lib = _library.load()
    if id(lib) not in _declared:
        lib.vantra_mask_polygons.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                             ctypes.c_int32, ctypes.c_int32, ctypes.c_int32,
                                             ctypes.POINTER(PolygonsRecord)]
        lib.vantra_mask_polygons.restype = ctypes.c_int
        lib.vantra_polygons_free.argtypes = [ctypes.POINTER(PolygonsRecord)]
        lib.vantra_polygons_free.restype = None
        lib.vantra_draw_default_params.argtypes = [ctypes.POINTER(DrawParamsRecord)]
        lib.vantra_draw_default_params.restype = None
        lib.vantra_draw_result.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.c_int32,
                                           ctypes.c_int32, ctypes.c_int32,
                                           ctypes.POINTER(_library.ResultRecord),
                                           ctypes.POINTER(DrawParamsRecord)]
        lib.vantra_draw_result.restype = ctypes.c_int
        _declared.add(id(lib))
    return lib


def mask_polygons(mask, offset):
    """The outer outline of every 8-connected part of a mask placed at offset (x, y): a list
    of K x 2 int32 arrays of x, y image pixels, each running from the part's topmost-leftmost
    pixel down its left side, without the points inside straight runs; filled back, an
    outline gives its part with the holes filled."""
    lib = _library_with_shapes()
    mask = np.ascontiguousarray(mask, dtype=np.uint8)
    if mask.ndim != 2 or mask.size == 0:
        return []
    record = PolygonsRecord()
    record.struct_size = ctypes.sizeof(record)
    record.version = 1
    code = lib.vantra_mask_polygons(mask.ctypes.data, mask.shape[1], mask.shape[0], mask.shape[1],
                                    int(offset[0]), int(offset[1]), ctypes.byref(record))
    if code != _errors.OK:
        raise _errors.VantraError("vantra_mask_polygons returned %d" % code, code)
    try:
        if record.point_count == 0:
            return []
        points = np.ctypeslib.as_array(record.points, shape=(record.point_count, 2)).copy()
        sizes = np.ctypeslib.as_array(record.sizes, shape=(record.polygon_count,)).tolist()
    finally:
        lib.vantra_polygons_free(ctypes.byref(record))
    bounds = np.cumsum([0] + sizes)
    return [points[a:b] for a, b in zip(bounds[:-1], bounds[1:])]


def polygon_area(points):
    """The area a polygon encloses (shoelace formula), 0 for fewer than three points."""
    if len(points) < 3:
        return 0.0
    x = points[:, 0].astype(np.float64)
    y = points[:, 1].astype(np.float64)
    return abs(float(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))) / 2.0


def draw(pixels, bgr, record, line_width=None, labels=True, scores=True, boxes=True, masks=True,
         track_ids=None):
    """Draws the objects of a filled vantra_result onto pixels (H x W x 3 uint8, C-contiguous,
    changed in place; R, G, B or B, G, R with bgr) as vantra-seg draws its overlays."""
    lib = _library_with_shapes()
    params = DrawParamsRecord()
    lib.vantra_draw_default_params(ctypes.byref(params))
    if line_width is not None:
        line_width = int(line_width)
        if not 1 <= line_width <= 64:
            raise ValueError("line_width is from 1 to 64 pixels (None: from the image size), "
                             "not %r" % (line_width,))
        params.line_width = line_width
    params.hide_labels = 0 if labels else 1
    params.hide_scores = 0 if scores else 1
    params.hide_boxes = 0 if boxes else 1
    params.hide_masks = 0 if masks else 1
    ids = None
    if track_ids is not None:
        ids = (ctypes.c_int32 * max(1, len(track_ids)))(*[t or 0 for t in track_ids])
        params.track_ids = ids
    height, width = pixels.shape[:2]
    code = lib.vantra_draw_result(pixels.ctypes.data, width, height, width * 3,
                                  _library.PIXEL_BGR888 if bgr else _library.PIXEL_RGB888,
                                  ctypes.byref(record), ctypes.byref(params))
    if code != _errors.OK:
        raise _errors.VantraError("vantra_draw_result returned %d" % code, code)
    return pixels
