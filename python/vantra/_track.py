"""vantra.Tracker: track ids that follow objects from frame to frame (libvantra's tracker)."""

import ctypes
import math
import threading

from . import _errors
from . import _library
from . import _result


class TrackerParamsRecord(ctypes.Structure):
    """vantra_tracker_params: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("high_threshold", ctypes.c_float),
        ("low_threshold", ctypes.c_float),
        ("new_track_threshold", ctypes.c_float),
        ("match_threshold", ctypes.c_float),
        ("track_buffer", ctypes.c_int32),
        ("per_class", ctypes.c_int32),
        ("mask_iou", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 28),
    ]


class TrackUpdateRecord(ctypes.Structure):
    """vantra_track_update: 576 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("track_ids", ctypes.c_int32 * _library.MAX_OBJECTS),
        ("lost_count", ctypes.c_int32),
        ("ended_count", ctypes.c_int32),
        ("lost_ids", ctypes.POINTER(ctypes.c_int32)),
        ("ended_ids", ctypes.POINTER(ctypes.c_int32)),
        ("active_count", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 28),
    ]


assert ctypes.sizeof(TrackerParamsRecord) == 64 and TrackerParamsRecord.mask_iou.offset == 32
assert ctypes.sizeof(TrackUpdateRecord) == 576 and TrackUpdateRecord.active_count.offset == 544

_declared = set()


def _library_with_tracker():
    lib = _library.load()
    key = id(lib)
    if key not in _declared:
        lib.vantra_tracker_default_params.argtypes = [ctypes.POINTER(TrackerParamsRecord)]
        lib.vantra_tracker_default_params.restype = None
        lib.vantra_tracker_create.argtypes = [ctypes.POINTER(TrackerParamsRecord),
                                              ctypes.POINTER(ctypes.c_void_p)]
        lib.vantra_tracker_create.restype = ctypes.c_int
        lib.vantra_tracker_update.argtypes = [ctypes.c_void_p, ctypes.POINTER(_library.ResultRecord),
                                              ctypes.POINTER(TrackUpdateRecord)]
        lib.vantra_tracker_update.restype = ctypes.c_int
        lib.vantra_tracker_reset.argtypes = [ctypes.c_void_p]
        lib.vantra_tracker_reset.restype = None
        lib.vantra_tracker_destroy.argtypes = [ctypes.c_void_p]
        lib.vantra_tracker_destroy.restype = None
        _declared.add(key)
    return lib


def _unit(name, value):
    value = float(value)
    if math.isnan(value) or not 0.0 <= value <= 1.0:
        raise ValueError("%s must be from 0 to 1, not %r" % (name, value))
    return value


class Tracker:
    """Gives each object of a stream of results a track id that follows it.

    Feed it every frame's vantra.Result in order: ``update(result)`` sets each object's
    ``track_id`` (an int from 1, or None for an object in no track) and returns the result.
    Detections from ``high`` are matched first, then the tracks left over to detections
    from ``low``; a track starts from an unmatched detection of at least ``new_track`` and
    survives ``buffer`` frames unseen. ``match`` is the largest cost 1 - IoU x score of a
    first-round match; ``per_class`` keeps classes apart; ``mask_iou`` compares the masks
    of tracks seen in the last frame rather than their boxes (for objects that cross).
    The detector must report the weak detections: run the model with ``conf`` at most
    ``low`` (Model.track arranges it).
    """

    def __init__(self, high=0.5, low=0.1, new_track=0.6, match=0.8, buffer=30, per_class=True,
                 mask_iou=False):
        self._handle = None
        self._lock = threading.Lock()
        lib = _library_with_tracker()
        params = TrackerParamsRecord()
        lib.vantra_tracker_default_params(ctypes.byref(params))
        params.high_threshold = _unit("high", high)
        params.low_threshold = _unit("low", low)
        params.new_track_threshold = _unit("new_track", new_track)
        params.match_threshold = _unit("match", match)
        if params.low_threshold > params.high_threshold:
            raise ValueError("low (%r) must not be above high (%r)" % (low, high))
        if not 0 <= int(buffer) <= 10000:
            raise ValueError("buffer must be from 0 to 10000 frames, not %r" % (buffer,))
        params.track_buffer = int(buffer)
        params.per_class = 1 if per_class else 0
        params.mask_iou = 1 if mask_iou else 0
        self.low = params.low_threshold
        handle = ctypes.c_void_p()
        code = lib.vantra_tracker_create(ctypes.byref(params), ctypes.byref(handle))
        if code != _errors.OK or not handle.value:
            raise _errors.VantraError("the tracker could not be created (code %d)" % code, code)
        self._lib = lib
        self._handle = handle
        self._record = _library.ResultRecord()
        self._update = TrackUpdateRecord()
        self.lost_ids = []   # tracks seen in the previous frame and not in the last one
        self.ended_ids = []  # tracks given up in the last frame

    def update(self, result):
        """Sets the track_id of every object of ``result`` (the next frame) and returns it."""
        objects = list(result)
        with self._lock:
            if self._handle is None:
                raise ValueError("the tracker is closed")
            record, keep = _result.record_of(objects, self._record)  # keep: the masks it points into
            update = self._update
            update.struct_size = ctypes.sizeof(update)
            update.version = 1
            code = self._lib.vantra_tracker_update(self._handle, ctypes.byref(record),
                                                   ctypes.byref(update))
            if code != _errors.OK:
                raise _errors.VantraError("the tracker refused the result (code %d)" % code, code)
            for i, obj in enumerate(objects):
                obj.track_id = update.track_ids[i] or None
            self.lost_ids = [update.lost_ids[i] for i in range(update.lost_count)]
            self.ended_ids = [update.ended_ids[i] for i in range(update.ended_count)]
        return result

    def reset(self):
        """Forgets every track; ids start again from 1."""
        with self._lock:
            if self._handle is not None:
                self._lib.vantra_tracker_reset(self._handle)
            self.lost_ids, self.ended_ids = [], []

    def close(self):
        """Releases the library's tracker; calling it again is harmless."""
        with self._lock:
            if self._handle is not None:
                self._lib.vantra_tracker_destroy(self._handle)
                self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            self.close()
