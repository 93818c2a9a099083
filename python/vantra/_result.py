"""The objects and timings of one call, masks as numpy arrays, and their COCO encoding."""

import collections
import ctypes

import numpy as np

from . import _library

Timings = collections.namedtuple("Timings", "preprocess_ms inference_ms postprocess_ms total_ms")
Timings.__doc__ = "Milliseconds spent in each phase of one call, and in the whole call."


def _shortest(value):
    """The shortest decimal that reads back as the same float32, as a Python float."""
    return float(str(np.float32(value)))


def rle_counts(mask, offset_x, offset_y, width, height):
    """COCO run-length counts of a mask placed at (offset_x, offset_y) in a width x height
    image: column-major (down each column, columns left to right), alternating runs that
    start with a run of zeros (possibly empty); non-zero bytes are inside, parts of the
    mask outside the image are ignored."""
    total = width * height
    mh, mw = mask.shape
    x0, x1 = max(0, offset_x), min(width, offset_x + mw)
    y0, y1 = max(0, offset_y), min(height, offset_y + mh)
    if x0 >= x1 or y0 >= y1:
        return [total]
    # The mask's columns at full image height, one column after the other.
    band = np.zeros((x1 - x0, height), dtype=bool)
    band[:, y0:y1] = mask[y0 - offset_y:y1 - offset_y, x0 - offset_x:x1 - offset_x].T != 0
    flat = band.ravel()
    changes = np.flatnonzero(flat[1:] != flat[:-1]) + 1
    bounds = np.concatenate(([0], changes, [flat.size]))
    runs = np.diff(bounds).tolist()
    if flat[0]:
        runs.insert(0, 0)
    # The columns left and right of the mask are zeros: they extend the outer zero runs.
    runs[0] += x0 * height
    right = (width - x1) * height
    if len(runs) % 2 == 1:
        runs[-1] += right
    elif right:
        runs.append(right)
    return runs


class Object:
    """One detected object: class, score, box in image pixels, and its 0/255 mask.

    ``mask`` is a uint8 array of mask_height x mask_width bytes whose first byte is image
    pixel ``mask_offset`` (x, y); ``box`` is (x, y, w, h); ``image_size`` is (width, height)
    of the image it was found in; ``track_id`` is the id a vantra.Tracker gave it (None
    for none).
    """

    __slots__ = ("class_id", "label", "score", "box", "mask_offset", "image_size",
                 "track_id", "_mask", "_mask_shape", "_view_of")

    def __init__(self, class_id, label, score, box, mask_offset, image_size, mask, view_of):
        self.class_id = class_id
        self.label = label
        self.score = score
        self.box = box
        self.mask_offset = mask_offset
        self.image_size = image_size
        self.track_id = None  # set by vantra.Tracker.update
        # A copy, or for a view (address, width, height, stride) of the library's bytes.
        self._mask = mask
        self._mask_shape = mask.shape if view_of is None else (mask[2], mask[1])
        self._view_of = view_of  # (model, generation) for a view into the model's buffers

    @property
    def mask(self):
        """The object's mask (mask_height x mask_width uint8, 0 or 255).

        A copy, unless the call was made with copy=False: then a read-only view into the
        library's buffers, valid only until the model's next successful call or close().
        Asking for it later raises RuntimeError; and while a view (or an array made from
        it without copying) is still referenced, the model's next call raises
        RuntimeError instead of replacing the bytes, and close() keeps them until the last
        such array is gone. A view is never left pointing at freed memory.
        """
        if self._view_of is None:
            return self._mask
        model, generation = self._view_of
        return model._mask_view(generation, self._mask)

    @property
    def is_view(self):
        """True when ``mask`` is a view into the library's buffers (copy=False)."""
        return self._view_of is not None

    def full_mask(self):
        """The mask pasted into a zero image of the object's image size (height x width)."""
        width, height = self.image_size
        out = np.zeros((height, width), dtype=np.uint8)
        mask = self.mask
        x, y = self.mask_offset
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(width, x + mask.shape[1]), min(height, y + mask.shape[0])
        if x0 < x1 and y0 < y1:
            out[y0:y1, x0:x1] = mask[y0 - y:y1 - y, x0 - x:x1 - x]
        return out

    def to_coco(self, image_id=None):
        """The object as a COCO-style result dict: category_id, label, score, bbox [x, y, w, h],
        area (mask pixels) and segmentation as uncompressed run-length counts over the
        whole image (column-major, as vantra-seg --json writes them)."""
        mask = self.mask
        width, height = self.image_size
        d = {}
        if image_id is not None:
            d["image_id"] = image_id
        d["category_id"] = self.class_id
        d["label"] = self.label
        d["score"] = self.score
        d["bbox"] = list(self.box)
        d["area"] = int(np.count_nonzero(mask))
        d["segmentation"] = {
            "size": [height, width],
            "counts": rle_counts(mask, self.mask_offset[0], self.mask_offset[1], width, height),
        }
        return d

    def __repr__(self):
        return ("vantra.Object(class_id=%d, label=%r, score=%r, box=%r, mask %dx%d at %r)"
                % (self.class_id, self.label, self.score, self.box, self._mask_shape[1],
                   self._mask_shape[0], self.mask_offset))


class Result:
    """The objects one call found (a sequence of vantra.Object) and its phase timings."""

    __slots__ = ("objects", "timings", "image_size")

    def __init__(self, objects, timings, image_size):
        self.objects = objects
        self.timings = timings
        self.image_size = image_size

    def __len__(self):
        return len(self.objects)

    def __iter__(self):
        return iter(self.objects)

    def __getitem__(self, index):
        return self.objects[index]

    def to_coco(self, image_id=None):
        """Every object as a COCO-style dict (see Object.to_coco)."""
        return [o.to_coco(image_id) for o in self.objects]

    def __repr__(self):
        return "vantra.Result(%d objects, %.3f ms)" % (len(self.objects), self.timings.total_ms)


# The fields of vantra_object read for each object, as one numpy record over the result.
_FIELDS = ("class_id", "label", "score", "box_x", "box_y", "box_w", "box_h", "mask_data",
           "mask_width", "mask_height", "mask_stride", "mask_offset_x", "mask_offset_y")
_OBJECT_DTYPE = np.dtype({
    "names": list(_FIELDS),
    "formats": ["<i4", "S64", "<f4", "<f4", "<f4", "<f4", "<f4", "<u8",
                "<i4", "<i4", "<i4", "<i4", "<i4"],
    "offsets": [getattr(_library.ObjectRecord, name).offset for name in _FIELDS],
    "itemsize": ctypes.sizeof(_library.ObjectRecord),
})


def _mask_copy(address, width, height, stride):
    """A packed copy of the mask bytes at address."""
    if not address or width <= 0 or height <= 0:
        return np.zeros((0, 0), dtype=np.uint8)
    stride = max(stride, width)
    if stride == width:
        out = np.empty((height, width), dtype=np.uint8)
        ctypes.memmove(out.ctypes.data, address, width * height)
        return out
    return np.array(mask_view(address, width, height, stride)[1])


def mask_view(address, width, height, stride):
    """(owner, view): a read-only array over the mask bytes at address, and the ctypes
    object that exports them. Every array made from the view without copying keeps the
    owner alive, so a weak reference to it tells whether any still exists."""
    if not address or width <= 0 or height <= 0:
        return None, np.zeros((0, 0), dtype=np.uint8)
    stride = max(stride, width)
    owner = (ctypes.c_uint8 * ((height - 1) * stride + width)).from_address(address)
    view = np.ndarray((height, width), dtype=np.uint8, buffer=owner, strides=(stride, 1))
    view.flags.writeable = False
    return owner, view


def from_record(record, image_size, copy, view_of):
    """A Result from a filled vantra_result; masks copied unless copy is false."""
    count = max(0, min(record.object_count, _library.MAX_OBJECTS))
    rows = np.frombuffer(record, dtype=_OBJECT_DTYPE, count=count,
                         offset=_library.ResultRecord.objects.offset).tolist()
    objects = []
    for (class_id, label, score, x, y, w, h, address, mask_width, mask_height, mask_stride,
         offset_x, offset_y) in rows:
        objects.append(Object(
            class_id=class_id,
            label=label.split(b"\0", 1)[0].decode("utf-8", "replace"),
            score=_shortest(score),
            box=(_shortest(x), _shortest(y), _shortest(w), _shortest(h)),
            mask_offset=(offset_x, offset_y),
            image_size=image_size,
            mask=(_mask_copy(address, mask_width, mask_height, mask_stride) if copy
                  else (address, mask_width, mask_height, mask_stride)),
            view_of=None if copy else view_of))
    timings = Timings(record.preprocess_ms, record.inference_ms, record.postprocess_ms,
                      record.total_ms)
    return Result(objects, timings, image_size)
