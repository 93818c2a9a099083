"""The objects and timings of one call: masks as numpy arrays, boxes and masks as arrays of
all objects, polygons, drawing, label files, crops, JSON and COCO results."""

import collections
import ctypes
import json
import math
import os

import numpy as np

from . import _coco
from . import _colour
from . import _files
from . import _library
from . import _shapes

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
    for none); ``class_count`` is the number of classes of the model that found it (0:
    not known), which decides its default COCO category id.
    """

    __slots__ = ("class_id", "label", "score", "box", "mask_offset", "image_size",
                 "track_id", "class_count", "_mask", "_mask_shape", "_view_of")

    def __init__(self, class_id, label, score, box, mask_offset, image_size, mask, view_of,
                 class_count=0):
        self.class_id = class_id
        self.label = label
        self.score = score
        self.box = box
        self.mask_offset = mask_offset
        self.image_size = image_size
        self.track_id = None  # set by vantra.Tracker.update
        self.class_count = class_count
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

    def polygons(self):
        """The outer outline of each 8-connected part of the mask, in image pixels: a list
        of K x 2 int32 arrays of x, y (the library's vantra_mask_polygons)."""
        return _shapes.mask_polygons(self.mask, self.mask_offset)

    def category_id(self, category_ids=None):
        """The COCO category id of the object's class (see Result.to_coco), or None."""
        return _coco.category_id(self.class_id, category_ids, self.class_count)

    def to_coco(self, image_id=1, category_ids=None, rle="compressed"):
        """The object as a COCO results entry: image_id, category_id, label, score, bbox
        [x, y, w, h], area (mask pixels) and segmentation, run-length counts over the whole
        image (column-major): COCO's compressed text, which evaluators such as pycocotools'
        loadRes take (as vantra-seg --coco writes it), or with rle="counts" the list of
        counts (as vantra-seg --json writes it). category_ids: see Result.to_coco; a class
        without a category raises ValueError."""
        if rle not in ("compressed", "counts"):
            raise ValueError("rle is 'compressed' or 'counts', not %r" % (rle,))
        if image_id is None:
            raise ValueError("a COCO result needs an image_id")
        category = self.category_id(category_ids)
        if category is None:
            raise ValueError("class %d has no COCO category in the ids given" % self.class_id)
        mask = self.mask
        width, height = self.image_size
        counts = rle_counts(mask, self.mask_offset[0], self.mask_offset[1], width, height)
        return {
            "image_id": image_id,
            "category_id": category,
            "label": self.label,
            "score": self.score,
            "bbox": list(self.box),
            "area": int(np.count_nonzero(mask)),
            "segmentation": {
                "size": [height, width],
                "counts": _coco.compressed_counts(counts) if rle == "compressed" else counts,
            },
        }

    def __repr__(self):
        return ("vantra.Object(class_id=%d, label=%r, score=%r, box=%r, mask %dx%d at %r)"
                % (self.class_id, self.label, self.score, self.box, self._mask_shape[1],
                   self._mask_shape[0], self.mask_offset))


class Boxes:
    """The boxes of a result's objects as numpy arrays, one row per object in its order:
    ``xyxy`` (left, top, right, bottom), ``xywh`` (centre x, centre y, width, height), both
    N x 4 float32 in image pixels; ``conf`` the scores (N, float32), ``cls`` the class ids
    (N, int32)."""

    __slots__ = ("xyxy", "xywh", "conf", "cls")

    def __init__(self, objects):
        box = np.array([o.box for o in objects], dtype=np.float32).reshape(-1, 4)
        x, y, w, h = box[:, 0], box[:, 1], box[:, 2], box[:, 3]
        self.xyxy = np.stack((x, y, x + w, y + h), axis=1)
        self.xywh = np.stack((x + w / np.float32(2), y + h / np.float32(2), w, h), axis=1)
        self.conf = np.array([o.score for o in objects], dtype=np.float32)
        self.cls = np.array([o.class_id for o in objects], dtype=np.int32)

    def __len__(self):
        return len(self.conf)

    def __repr__(self):
        return "vantra.Boxes(%d)" % len(self)


class Masks:
    """The masks of a result's objects, made when first asked for: ``data`` N x H x W uint8
    (0 or 255) at the image's size; ``polygons`` per object the outlines of all its parts
    (lists of K x 2 int32 arrays of x, y pixels); ``xy`` per object one outline, that of
    its largest part (K x 2 float32, pixels; K is 0 for an empty mask); ``xyn`` the same
    divided by the image's width and height."""

    def __init__(self, objects, image_size):
        self._objects = objects
        self._image_size = image_size
        self._data = None
        self._polygons = None
        self._largest = None
        self._xy = None

    def __len__(self):
        return len(self._objects)

    @property
    def data(self):
        if self._data is None:
            width, height = self._image_size
            data = np.zeros((len(self._objects), height, width), dtype=np.uint8)
            for i, o in enumerate(self._objects):
                data[i] = o.full_mask()
            self._data = data
        return self._data

    @property
    def polygons(self):
        if self._polygons is None:
            self._polygons = [o.polygons() for o in self._objects]
        return self._polygons

    def largest(self):
        """Per object the outline of its largest part (K x 2 int32; K 0 for an empty mask):
        of the outlines of three points or more the first of the largest area, as
        vantra-seg --save-txt chooses, else the first."""
        if self._largest is None:
            self._largest = [max(outlines, key=lambda p: (len(p) >= 3, _shapes.polygon_area(p)),
                                 default=np.zeros((0, 2), np.int32))
                             for outlines in self.polygons]
        return self._largest

    @property
    def xy(self):
        if self._xy is None:
            self._xy = [p.astype(np.float32) for p in self.largest()]
        return self._xy

    @property
    def xyn(self):
        scale = np.array(self._image_size, dtype=np.float32)
        return [p / scale for p in self.xy]

    def __repr__(self):
        return "vantra.Masks(%d, %dx%d)" % (len(self), self._image_size[0], self._image_size[1])


class Result:
    """The objects one call found (a sequence of vantra.Object) and its phase timings.

    ``boxes`` and ``masks`` hold the objects as arrays (vantra.Boxes, vantra.Masks);
    ``names`` maps every class id of the model to its name; ``image`` is the image as it
    was given (``format`` its pixel format), ``path`` the file, video, camera or URL it
    came from (None for an array), ``frame`` its number in a video or camera (None for a
    still image), ``index`` its place among the inputs of the call or stream. The image is
    the caller's array when one was given: drawing and crops read it as it is then.
    """

    __slots__ = ("objects", "timings", "image_size", "image", "format", "path", "frame",
                 "index", "names", "_boxes", "_masks")

    def __init__(self, objects, timings, image_size, image=None, format=None, path=None,
                 frame=None, index=0, names=None):
        self.objects = objects
        self.timings = timings
        self.image_size = image_size
        self.image = image
        self.format = format
        self.path = path
        self.frame = frame
        self.index = index
        self.names = dict(names) if names is not None else {}
        self._boxes = None
        self._masks = None

    def __len__(self):
        return len(self.objects)

    def __iter__(self):
        return iter(self.objects)

    def __getitem__(self, index):
        return self.objects[index]

    @property
    def boxes(self):
        if self._boxes is None:
            self._boxes = Boxes(self.objects)
        return self._boxes

    @property
    def masks(self):
        if self._masks is None:
            self._masks = Masks(self.objects, self.image_size)
        return self._masks

    def to_coco(self, image_id=None, category_ids=None, rle="compressed"):
        """The objects as COCO results entries (see Object.to_coco), each with ``image_id``
        (None: the result's place among the inputs from 1, as vantra-seg numbers them
        without a ground truth).

        ``category_ids`` gives class k's category id: a sequence (entry k; for a ground
        truth its categories' ids in ascending order, as vantra-seg --coco-gt maps them) or
        a mapping of class ids; classes it leaves out are left out. None gives vantra-seg's
        ids: the standard COCO ids (1 to 90) for an 80-class model, class + 1 otherwise.
        """
        if image_id is None:
            image_id = self.index + 1
        return [o.to_coco(image_id, category_ids, rle) for o in self.objects
                if o.category_id(category_ids) is not None]

    def _stem(self):
        if self.path is None:
            name = "image"
        else:
            name = os.path.basename(str(self.path).rstrip("/")) or "image"
            dot = name.rfind(".")
            if dot > 0:
                name = name[:dot]
        return name if self.frame is None else "%s_%d" % (name, self.frame)

    def _colour_image(self):
        """The image as 3-channel pixels, a new packed array, and whether it is B, G, R."""
        if self.image is None:
            raise ValueError("this result holds no image (it was not made by a model call)")
        return _colour.three_channels(self.image, self.format)

    def plot(self, conf=True, labels=True, boxes=True, masks=True, line_width=None,
             track_ids=None):
        """The image with the objects drawn as vantra-seg draws its overlays: masks tinted
        in their class colour and outlined, boxes, labels and scores. Returns a new H x W x 3
        uint8 array, B, G, R for images given as B, G, R (arrays by default, files, videos
        and cameras), R, G, B for R, G, B ones (PIL images, format="rgb"); four-channel
        images lose their alpha, grey and NV12/NV21 ones are drawn on their colour pixels.
        ``conf``, ``labels``, ``boxes`` and ``masks`` False leave those out; ``line_width``
        sets the boxes' lines in pixels (1 to 64; None: from the image size); ``track_ids``
        (one per object, None for none; default: the objects' track_id) labels tracks."""
        pixels, bgr = self._colour_image()
        if track_ids is None and any(o.track_id for o in self.objects):
            track_ids = [o.track_id for o in self.objects]
        record, keep = record_of(self.objects)
        _shapes.draw(pixels, bgr, record, line_width, labels, conf, boxes, masks, track_ids)
        del keep
        return pixels

    def save(self, path, **plot_options):
        """Writes plot(**plot_options) to path (PNG always; JPEG and the other formats
        through OpenCV or PIL when installed) and returns the path."""
        pixels = self.plot(**plot_options)
        rgb = pixels[..., ::-1] if self._colour_is_bgr() else pixels
        return _files.write_image(path, rgb)

    def _colour_is_bgr(self):
        return _colour.is_bgr(self.format)

    def save_txt(self, path, save_conf=False):
        """Writes the objects as a label file in the YOLO segmentation format, as vantra-seg
        --save-txt writes it: one line per object whose largest outline (masks.xy) has
        three points or more, "class x1 y1 x2 y2 ..." with the points divided by the
        image's width and height (0 to 1, six decimals), the score last with save_conf;
        an image without objects gives an empty file. Returns the path."""
        width, height = self.image_size
        lines = []
        for obj, points in zip(self.objects, self.masks.largest()):
            if len(points) < 3:
                continue
            # As vantra-seg writes them: six decimals of each point over the image's size.
            values = ["%d" % obj.class_id]
            for x, y in points.tolist():
                values += ["%.6f" % min(1.0, max(0.0, x / width)),
                           "%.6f" % min(1.0, max(0.0, y / height))]
            if save_conf:
                values.append("%.6f" % obj.score)
            lines.append(" ".join(values) + "\n")
        path = os.fspath(path)
        folder = os.path.dirname(path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        with open(path, "w") as f:
            f.writelines(lines)
        return path

    def save_crop(self, folder, file_name=None):
        """Writes each object's box cut out of the image as vantra-seg --save-crop does:
        folder/<label>/<name>.png, where name is file_name, else the source's file name
        without its extension (with _<frame> for a video frame); more objects of a label
        give <name>-2.png, <name>-3.png, ... Returns the paths."""
        pixels, bgr = self._colour_image()
        rgb = pixels[..., ::-1] if bgr else pixels
        height, width = rgb.shape[:2]
        stem = file_name if file_name is not None else self._stem()
        paths = []
        seen = collections.Counter()
        for obj in self.objects:
            x, y, w, h = obj.box
            if not all(math.isfinite(v) for v in obj.box):
                continue
            x0, y0 = max(0, int(math.floor(x))), max(0, int(math.floor(y)))
            x1, y1 = min(width, int(math.ceil(x + w))), min(height, int(math.ceil(y + h)))
            if x0 >= x1 or y0 >= y1:
                continue
            label = _safe_file_name(obj.label)
            seen[label] += 1
            name = stem if seen[label] == 1 else "%s-%d" % (stem, seen[label])
            paths.append(_files.write_image(
                os.path.join(os.fspath(folder), label, name + ".png"), rgb[y0:y1, x0:x1]))
        return paths

    def to_json(self, indent=None):
        """The result as JSON text, its detections as vantra-seg --json writes them (class_id,
        label, score, box, mask_rect, mask_area, segmentation as uncompressed counts) with
        their outlines (polygons: per part a flat list x1, y1, x2, y2, ... of image pixels),
        the image and the timings in milliseconds."""
        width, height = self.image_size
        detections = []
        for obj, outlines in zip(self.objects, self.masks.polygons):
            mask = obj.mask
            detections.append({
                "class_id": obj.class_id,
                "label": obj.label,
                "score": obj.score,
                "box": list(obj.box),
                "mask_rect": [obj.mask_offset[0], obj.mask_offset[1], mask.shape[1], mask.shape[0]],
                "mask_area": int(np.count_nonzero(mask)),
                "segmentation": {"size": [height, width],
                                 "counts": rle_counts(mask, obj.mask_offset[0], obj.mask_offset[1],
                                                      width, height)},
                "polygons": [p.reshape(-1).tolist() for p in outlines],
            })
            if obj.track_id is not None:
                detections[-1]["track_id"] = obj.track_id
        doc = {"image": {"file": None if self.path is None else str(self.path),
                         "width": width, "height": height, "format": self.format}}
        if self.frame is not None:
            doc["frame"] = self.frame
        doc["detections"] = detections
        t = self.timings
        doc["timings_ms"] = {"preprocess": t.preprocess_ms, "inference": t.inference_ms,
                             "postprocess": t.postprocess_ms, "total": t.total_ms}
        return json.dumps(doc, indent=indent)

    def __repr__(self):
        return "vantra.Result(%d objects, %.3f ms)" % (len(self.objects), self.timings.total_ms)


def _safe_file_name(label):
    """A label as a folder name, as vantra-seg names its crop folders: "/" and control
    characters become "_", and "", "." and ".." become "_"."""
    name = "".join("_" if c == "/" or ord(c) < 0x20 or ord(c) == 0x7F else c for c in label)
    return name if name not in ("", ".", "..") else "_"


def record_of(objects, record=None):
    """A vantra_result record holding the objects (at most MAX_OBJECTS), and the masks it
    points into, which must stay alive while the record is used."""
    objects = list(objects)
    if len(objects) > _library.MAX_OBJECTS:
        raise ValueError("a result holds at most %d objects, not %d"
                         % (_library.MAX_OBJECTS, len(objects)))
    if record is None:
        record = _library.ResultRecord()
    else:
        ctypes.memset(ctypes.byref(record), 0, ctypes.sizeof(record))
    keep = []
    for i, obj in enumerate(objects):
        rec = record.objects[i]
        rec.valid = 1
        rec.class_id = obj.class_id
        label = obj.label.encode("utf-8")[:63]
        rec.label = label
        rec.score = obj.score
        rec.box_x, rec.box_y, rec.box_w, rec.box_h = obj.box
        mask = np.ascontiguousarray(obj.mask, dtype=np.uint8)
        if mask.ndim == 2 and mask.size:
            keep.append(mask)
            rec.mask_data = mask.ctypes.data
            rec.mask_height, rec.mask_width = mask.shape
            rec.mask_stride = mask.shape[1]
            rec.mask_offset_x, rec.mask_offset_y = obj.mask_offset
            rec.mask_rect_x, rec.mask_rect_y = obj.mask_offset
            rec.mask_rect_w, rec.mask_rect_h = mask.shape[1], mask.shape[0]
    record.object_count = len(objects)
    return record, keep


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


def selected(rows, conf=None, classes=None, max_det=None):
    """The rows (class_id, label, score, ...) kept: score at least conf, class in classes, then
    of those the max_det highest-scoring ones (equal scores keep the earlier), in order; as
    vantra-seg's --conf, --classes and --max-det."""
    if conf is not None:
        conf = float(np.float32(conf))  # compared as the library compares: in float32
        rows = [r for r in rows if r[2] >= conf]
    if classes is not None:
        rows = [r for r in rows if r[0] in classes]
    if max_det is not None and len(rows) > max_det:
        order = sorted(range(len(rows)), key=lambda i: -rows[i][2])[:max_det]
        rows = [rows[i] for i in sorted(order)]
    return rows


def from_record(record, image_size, copy, view_of, class_count=0, conf=None, classes=None,
                max_det=None, **fields):
    """A Result from a filled vantra_result (the objects conf, classes and max_det keep;
    see selected); masks copied unless copy is false; fields go to the Result."""
    count = max(0, min(record.object_count, _library.MAX_OBJECTS))
    rows = np.frombuffer(record, dtype=_OBJECT_DTYPE, count=count,
                         offset=_library.ResultRecord.objects.offset).tolist()
    objects = []
    for (class_id, label, score, x, y, w, h, address, mask_width, mask_height, mask_stride,
         offset_x, offset_y) in selected(rows, conf, classes, max_det):
        objects.append(Object(
            class_id=class_id,
            label=label.split(b"\0", 1)[0].decode("utf-8", "replace"),
            score=_shortest(score),
            box=(_shortest(x), _shortest(y), _shortest(w), _shortest(h)),
            mask_offset=(offset_x, offset_y),
            image_size=image_size,
            mask=(_mask_copy(address, mask_width, mask_height, mask_stride) if copy
                  else (address, mask_width, mask_height, mask_stride)),
            view_of=None if copy else view_of,
            class_count=class_count))
    timings = Timings(record.preprocess_ms, record.inference_ms, record.postprocess_ms,
                      record.total_ms)
    return Result(objects, timings, image_size, **fields)
