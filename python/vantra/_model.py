"""vantra.Model: one library context, called with numpy images."""

import collections
import ctypes
import math
import os
import re
import threading
import weakref

import numpy as np

from . import _errors
from . import _image
from . import _library
from . import _result
from . import _sources
from . import _track


def _threshold(name, value):
    if value is None:
        return -1.0  # the library resolves it from the environment or its default
    value = float(value)
    if not 0.0 <= value <= 1.0 or math.isnan(value):
        raise ValueError("%s must be from 0 to 1 (or None for the library's default), not %r"
                         % (name, value))
    return value


ModelInfo = collections.namedtuple(
    "ModelInfo", "input_width input_height input_channels output_layout class_count quantized "
                 "prototype_channels prototype_height prototype_width")
ModelInfo.__doc__ = """What a model takes and gives: its input size, its output layout (2 or 13
outputs; 0 when neither decoder takes them and every call finds nothing), its number of
classes (class ids run from 0 to class_count - 1), whether its outputs are quantized, and
the size of its mask prototypes (channels, height, width)."""


def _encoded_names(names):
    """The names as a tuple, and as the library takes them: UTF-8 bytes, None for a class
    without a name."""
    if names is None:
        return (), []
    if isinstance(names, (str, bytes)):
        raise TypeError("names is a sequence of class names (name k for class k), not one "
                        "string: %r" % (names,))
    names = tuple(names)
    encoded = []
    for k, name in enumerate(names):
        if name is None:
            encoded.append(None)
            continue
        if not isinstance(name, str):
            raise TypeError("class name %d is %s, not a str (or None)" % (k, type(name).__name__))
        raw = name.encode("utf-8")
        if b"\0" in raw:
            raise ValueError("class name %d contains a NUL byte: %r" % (k, name))
        encoded.append(raw)
    if len(encoded) > 2**31 - 1:
        raise ValueError("too many class names: %d" % len(encoded))
    return names, encoded


class Model:
    """A model loaded into the library, ready to run images.

    ``conf`` and ``nms`` are the confidence and suppression thresholds (0 to 1; None takes
    YOLO_CONF_THRESHOLD / YOLO_NMS_THRESHOLD or the library's defaults 0.25 / 0.45);
    ``agnostic`` suppresses overlapping boxes across classes; ``names`` are the classes' names
    (see the ``names`` property). ``workers`` other than 1 runs the model on a pool of that
    many workers, one per NPU core (0 or None: as many as the NPU has): stream() and calls
    on many images then run the next frames while a result is handled; 1 is one context.
    ``info`` (a vantra.ModelInfo) says what the model takes and gives. Raises
    vantra.VantraError when the library cannot be found or refuses the model.

    Calls on one model are serialised; models on different threads run in parallel (the
    library's calls release the GIL). Use it as a context manager, or call close().
    """

    def __init__(self, path, conf=0.25, nms=0.45, agnostic=False, names=None, verbose=False,
                 workers=1):
        self._handle = None
        self._pool = None
        self._streaming = False
        self._generation = 0  # counts the calls that replaced the context's masks
        self._views = []  # weak references to the exporters of this generation's mask views
        self._undrained = 0  # frames a stream left in the pool while views of it were referenced
        self._lock = threading.Lock()
        self._names = ()
        self._names_by_class = {}
        conf_value = _threshold("conf", conf)
        nms_value = _threshold("nms", nms)
        names = _encoded_names(names)
        workers = 0 if workers is None else workers
        if not isinstance(workers, int) or isinstance(workers, bool) or not 0 <= workers <= 64:
            raise ValueError("workers must be a whole number from 0 to 64 (0 or None: one per "
                             "NPU core), not %r" % (workers,))
        self.path = os.fspath(path)
        encoded = os.fsencode(self.path)
        if b"\0" in encoded:
            raise ValueError("the model path contains a NUL byte: %r" % (self.path,))
        self.verbose = bool(verbose)
        self.conf = None if conf is None else conf_value
        self._settings = (conf_value, nms_value, bool(agnostic))
        self._detector = None  # track(): this model at the tracker's low threshold, made when needed
        self._tracker = None   # track(persist=True): the tracker kept between calls
        with _library.log_setting(self.verbose):
            lib = _library.load()
            handle = ctypes.c_void_p()
            if workers == 1:
                code = lib.vantra_create(encoded, None, 1 if agnostic else 0, ctypes.byref(handle),
                                         conf_value, nms_value)
                function = "vantra_create"
            else:
                options = _library.PoolOptions()
                lib.vantra_pool_default_options(ctypes.byref(options))
                options.workers = workers
                options.conf_threshold = conf_value
                options.nms_threshold = nms_value
                options.class_agnostic = 1 if agnostic else 0
                code = lib.vantra_pool_create(encoded, ctypes.byref(options), ctypes.byref(handle))
                function = "vantra_pool_create"
        if code != _errors.OK or not handle.value:
            raise _errors.create_error(encoded, code, function)
        self._lib = lib
        if workers == 1:
            self._handle = handle
        else:
            self._pool = handle
        self.workers = workers
        self._record = _library.ResultRecord()
        info = _library.ModelInfoRecord()
        info.struct_size = ctypes.sizeof(info)
        info.version = 1
        if workers == 1:
            code = lib.vantra_get_model_info(handle, ctypes.byref(info))
        else:
            code = lib.vantra_pool_get_model_info(handle, ctypes.byref(info))
        if code != _errors.OK:
            self.close()
            raise _errors.VantraError("vantra_get_model_info returned %d on a new context." % code,
                                      code)
        self.info = ModelInfo(info.input_width, info.input_height, info.input_channels,
                              info.output_layout, info.class_count, bool(info.quantized),
                              info.prototype_channels, info.prototype_height,
                              info.prototype_width)
        self._names_by_class = self._class_names(())
        if names[0]:
            self._set_names(*names)

    def __call__(self, source, format=None, copy=True, conf=None, classes=None, max_det=None):
        """Runs a source and returns a vantra.Result, or a list of them.

        ``source`` is one image: a uint8 numpy array, a PIL image, an image file (JPEG, PNG,
        BMP, TIFF, WebP, told by its content, EXIF orientation applied) or a camera (an
        index or a /dev/video device: its next frame); each gives one Result. A folder (its
        images and videos in name order), a glob ("**" reaches into subfolders), a video
        file or stream URL, or a list of any of these gives a list of Results, one per image
        or frame (use stream() for long videos and live sources).

        Arrays are B, G, R (as OpenCV reads them) unless ``format`` says otherwise: H x W for
        "gray", H x W x 3 for "rgb" or "bgr", H x W x 4 for "rgba" or "bgra" (the default
        for four channels), (H*3/2) x W for "nv12" or "nv21". PIL images are taken as their
        R, G, B pixels (``format`` overrides that too). Arrays whose rows are contiguous are
        passed as they are (row padding included); others are copied.

        ``conf`` (at least the model's threshold), ``classes`` (class ids) and ``max_det``
        (the highest-scoring ones) keep some objects only, as vantra-seg's --conf, --classes
        and --max-det.

        With ``copy=False`` (one image only) the objects' masks are read-only views into
        the library's buffers instead of copies, valid until the next successful call on
        this model or close(); asking an object for its mask after that raises
        RuntimeError. While a view from such a call is still referenced (a mask array, or
        an array made from it without copying), the next call raises RuntimeError before
        anything runs: drop the views or copy them (numpy.array(mask)) first. close() then
        keeps the library's buffers until the last view is gone.
        """
        select = self._selection(conf, classes, max_det)
        items = _sources.expand(source)
        if _sources.is_single(source, items):
            frame = next(_sources.frames(source, format, items, single_camera_frame=True), None)
            if frame is None:
                raise _errors.VantraError("no frame could be read from %r" % (source,))
            if isinstance(frame, Exception):
                raise frame
            return self._run(frame, copy, select, 0)
        if not copy:
            raise ValueError("copy=False keeps only the last result's masks valid: use "
                             "stream() to run many images on views")
        return list(self._stream(_sources.frames(source, format, items), True, "raise", select))

    def stream(self, source, format=None, copy=True, on_error="raise", conf=None, classes=None,
               max_det=None):
        """Runs every image or frame of ``source`` and yields a vantra.Result for each, in
        order, decoding each frame only when it is its turn: a video, camera, stream URL,
        folder, glob or list as for a call, or any iterable of arrays and PIL images.

        A frame that fails (an unreadable file among a folder's, an inference error) raises
        its vantra.VantraError, ending the stream; with ``on_error="yield"`` the error is
        yielded in the frame's place and the stream goes on. ``format``, ``conf``,
        ``classes`` and ``max_det`` are as for a call. With ``copy=False`` masks are views
        as for a call: asking for the next result while one of them is still referenced
        raises RuntimeError.

        On a pool (``workers`` other than 1) the next frames run while the caller handles a
        result: up to the pool's queue depth plus its workers are in the pool at once, each
        copied, and the GIL is released while the stream waits; with one context the frames
        run one by one.
        """
        if on_error not in ("raise", "yield"):
            raise ValueError("on_error must be 'raise' or 'yield', not %r" % (on_error,))
        select = self._selection(conf, classes, max_det)
        if _sources.is_iterable_of_frames(source):
            frames = _sources.frames_of_iterable(source, format)
        else:
            frames = _sources.frames(source, format)
        return self._stream(frames, copy, on_error, select)

    def track(self, source, conf=None, tracker=None, persist=False, format=None, copy=True,
              on_error="raise", classes=None, max_det=None):
        """Runs every image or frame of ``source`` as stream() does and yields each
        vantra.Result with its objects' ``track_id`` (an int from 1; None for an object in no
        track yet): the frames of a video, camera, folder, glob, list or iterable are one
        sequence for one tracker.

        ``tracker`` is a vantra.Tracker, a dict of its settings (``{"low": 0.05, "mask_iou":
        True}``) or None for the defaults; ``persist=True`` keeps the tracker for the next
        track() call (one frame at a time from a loop), else every call starts from fresh
        ids (a Tracker given is used as it is). The tracker sees every detection from its
        low threshold: when this model's threshold is higher, the frames run on a second
        context of the same model file created at that threshold (once, closed with this
        model). Only objects scoring at least ``conf`` (None: this model's threshold) are in
        the results, and of those ``max_det``; ``classes`` keeps some classes before
        tracking. ``format``, ``copy`` and ``on_error`` are as for stream().
        """
        if tracker is None or isinstance(tracker, dict):
            if persist and self._tracker is not None and tracker is None:
                tracker = self._tracker
            else:
                tracker = _track.Tracker(**(tracker or {}))
        elif not isinstance(tracker, _track.Tracker):
            raise TypeError("tracker is a vantra.Tracker, a dict of its settings or None, not %s"
                            % type(tracker).__name__)
        if persist:
            self._tracker = tracker
        report_conf = self._model_conf() if conf is None else _threshold("conf", conf)
        _, _, max_det = self._selection(None, None, max_det)
        detector = self._detector_for(min(report_conf, tracker.low))
        for result in detector.stream(source, format=format, copy=copy, on_error=on_error,
                                      classes=classes):
            if isinstance(result, Exception):
                yield result
                continue
            tracker.update(result)
            kept = [o for o in result.objects if o.score >= report_conf]
            if max_det is not None and len(kept) > max_det:
                best = sorted(range(len(kept)), key=lambda i: -kept[i].score)[:max_det]
                kept = [kept[i] for i in sorted(best)]
            result.objects = kept
            result._boxes = result._masks = None
            yield result

    def _model_conf(self):
        """This model's confidence threshold as the library settled it."""
        if self.conf is not None:
            return self.conf
        text = os.environ.get("YOLO_CONF_THRESHOLD")
        if text is None:
            return 0.25
        number = re.match(r"\s*[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", text)
        return float(number.group(0)) if number else 0.0

    def _detector_for(self, threshold):
        """This model when its threshold lets the tracker's weak detections through, else
        its context at `threshold`."""
        if self._model_conf() <= threshold:
            return self
        with self._lock:
            self._check_open()
            if self._detector is not None and self._detector.conf == threshold:
                if self._detector.names != self._names:
                    self._detector.names = self._names
                return self._detector
            old, self._detector = self._detector, None
        if old is not None:
            old.close()
        _, nms, agnostic = self._settings
        detector = Model(self.path, conf=threshold, nms=None if nms < 0 else nms, agnostic=agnostic,
                         names=self._names or None, verbose=self.verbose, workers=self.workers)
        with self._lock:
            self._detector = detector
        return detector

    def _stream(self, frames, copy, on_error, select):
        """Results of the frames (or the errors in their place, from the reading or the
        library) in order."""
        if self._pool is not None:
            yield from self._pool_stream(frames, copy, on_error, select)
            return
        index = 0
        for frame in frames:
            if isinstance(frame, Exception):
                if on_error == "raise":
                    raise frame
                yield frame
                index += 1
                continue
            try:
                result = self._run(frame, copy, select, index)
            except _errors.VantraError as e:
                if on_error == "raise" or e.code == _errors.ERR_ARGUMENT:
                    raise
                result = e
            index += 1
            yield result

    def _pool_stream(self, frames, copy, on_error, select):
        """The frames through the pool: submitted while it has room, the oldest taken when
        it is full; a reading error keeps its place in the order."""
        with self._lock:
            self._check_open()
            self._check_no_views()
            self._drain_locked()
            self._streaming = True
        waiting = collections.deque()  # (frame or error, index, image size, width), in order
        index = 0

        def next_result():
            frame, at, size, width = waiting.popleft()
            if isinstance(frame, Exception):
                if on_error == "raise":
                    raise frame
                return frame
            with self._lock:
                self._check_open(in_stream=True)
                self._check_no_views()
                try:
                    return self._take_locked(frame, copy, select, at, size, width)
                except _errors.VantraError as e:
                    if on_error == "raise":
                        raise
                    return e

        try:
            for frame in frames:
                if isinstance(frame, Exception):
                    waiting.append((frame, index, None, 0))
                    index += 1
                    continue
                record, pixels = _image.image_record(frame.image, frame.format)
                while True:
                    with self._lock:
                        self._check_open(in_stream=True)
                        code = self._lib.vantra_pool_submit(self._pool, ctypes.byref(record), index, 0)
                    if code != _errors.ERR_TIMEOUT:
                        break
                    yield next_result()  # the pool is full: hand out the oldest result first
                del pixels
                if code != _errors.OK:
                    raise _errors.infer_error(code, frame.format.lower(), record.width, "vantra_pool_submit")
                waiting.append((frame, index, (record.width, record.height), record.width))
                index += 1
                while waiting and isinstance(waiting[0][0], Exception):
                    yield next_result()
            while waiting:
                yield next_result()
        finally:
            # A stream left early (or failed) takes what is still in the pool, so that the
            # next call or stream starts from an empty one; while views of its last result
            # are referenced, the next call or stream does so.
            with self._lock:
                self._undrained += sum(1 for w in waiting if not isinstance(w[0], Exception))
                if not self._live_views():
                    self._drain_locked()
                self._streaming = False

    def _check_open(self, in_stream=False):
        if self._handle is None and self._pool is None:
            raise ValueError("the model is closed")
        if self._streaming and not in_stream:
            raise RuntimeError("a stream() of this model is running: finish or close it first")

    def _check_no_views(self):
        if self._live_views():
            raise RuntimeError("a mask view from this model's previous copy=False call is still "
                               "referenced, and this call would free its bytes: delete the "
                               "views or copy them (numpy.array(mask)) first, or call with "
                               "copy=True (the default)")

    def _drain_locked(self):
        """Takes and drops the frames a stream left in the pool."""
        while self._undrained > 0 and self._pool is not None:
            self._undrained -= 1
            self._lib.vantra_pool_take(self._pool, ctypes.byref(self._record),
                                       ctypes.byref(ctypes.c_uint64()), -1)
            self._generation += 1
            self._views = []

    def _take_locked(self, frame, copy, select, index, image_size, width):
        """The Result of the oldest frame in the pool, which is `frame`."""
        tag = ctypes.c_uint64()
        code = self._lib.vantra_pool_take(self._pool, ctypes.byref(self._record), ctypes.byref(tag), -1)
        self._generation += 1
        self._views = []
        format_name = frame.format.lower()
        if code != _errors.OK:
            raise _errors.infer_error(code, format_name, width, "vantra_pool_take")
        conf, classes, max_det = select
        return _result.from_record(
            self._record, image_size, copy, (self, self._generation),
            class_count=self.info.class_count, conf=conf, classes=classes,
            max_det=max_det, image=frame.image, format=format_name, path=frame.path,
            frame=frame.index, index=index, names=self._names_by_class)

    def _selection(self, conf, classes, max_det):
        """The per-call choice of objects, checked: (conf, classes, max_det)."""
        if conf is not None:
            conf = _threshold("conf", conf)
            if self.conf is not None and conf < self.conf:
                raise ValueError("conf %r is below the model's threshold %r: the library never "
                                 "kept weaker objects; create the Model with conf=%r"
                                 % (conf, self.conf, conf))
        if classes is not None:
            if isinstance(classes, (int, np.integer)) and not isinstance(classes, bool):
                classes = [classes]
            classes = frozenset(int(c) for c in classes)
        if max_det is not None:
            if isinstance(max_det, bool) or not isinstance(max_det, (int, np.integer)) or max_det < 1:
                raise ValueError("max_det is a whole number of at least 1 (None: all), not %r"
                                 % (max_det,))
            max_det = int(max_det)
        return conf, classes, max_det

    def _run(self, frame, copy, select, index):
        """The Result of one decoded frame."""
        record, pixels = _image.image_record(frame.image, frame.format)  # what the record points into
        image_size = (record.width, record.height)
        format_name = frame.format.lower()
        with self._lock:
            self._check_open()
            self._check_no_views()
            if self._pool is not None:
                self._drain_locked()
                code = self._lib.vantra_pool_submit(self._pool, ctypes.byref(record), 0, -1)
                if code != _errors.OK:
                    raise _errors.infer_error(code, format_name, record.width, "vantra_pool_submit")
                return self._take_locked(frame, copy, select, index, image_size, record.width)
            code = self._lib.vantra_infer(self._handle, ctypes.byref(record),
                                          ctypes.byref(self._record))
            if code != _errors.OK:
                raise _errors.infer_error(code, format_name, record.width)
            self._generation += 1
            self._views = []
            conf, classes, max_det = select
            return _result.from_record(
                self._record, image_size, copy, (self, self._generation),
                class_count=self.info.class_count, conf=conf, classes=classes,
                max_det=max_det, image=frame.image, format=format_name, path=frame.path,
                frame=frame.index, index=index, names=self._names_by_class)

    @property
    def names(self):
        """The classes' names, as given (a tuple; empty: none).

        The library copies them: from then on an object of class k carries names[k] as its
        label, cut to at most 63 UTF-8 bytes at a character boundary; classes without a name
        (past the end, None or "") keep the library's "class_<k>". Setting None or [] gives
        every class that default again.
        """
        return self._names

    @names.setter
    def names(self, names):
        self._set_names(*_encoded_names(names))

    def _set_names(self, names, encoded):
        array = (ctypes.c_char_p * max(1, len(encoded)))(*encoded)
        with self._lock:
            self._check_open(in_stream=True)  # frames submitted from here on carry them
            if self._pool is not None:
                code = self._lib.vantra_pool_set_class_names(self._pool, array, len(encoded))
            else:
                code = self._lib.vantra_set_class_names(self._handle, array, len(encoded))
            if code != _errors.OK:
                raise _errors.VantraError("vantra_set_class_names returned %d." % code, code)
            self._names = names
            self._names_by_class = self._class_names(names)

    def _class_names(self, names):
        """Every class id of the model with its name: the name given, else class_<k>."""
        return {k: names[k] if k < len(names) and names[k] else "class_%d" % k
                for k in range(max(self.info.class_count, len(names)))}

    def _live_views(self):
        """The exporters of this generation's mask views that something still references."""
        self._views = [ref for ref in self._views if ref() is not None]
        return self._views

    def _mask_view(self, generation, mask):
        """A view of the mask (address, width, height, stride) of that generation's call,
        tracked until it is gone; RuntimeError when its bytes are no longer the library's."""
        with self._lock:
            if generation != self._generation:
                raise RuntimeError("this mask was a view into the model's buffers, which a later "
                                   "call or close() has replaced; call the model with "
                                   "copy=True (the default) to keep masks")
            owner, view = _result.mask_view(*mask)
            if owner is not None:
                if len(self._views) >= 64:
                    self._live_views()
                self._views.append(weakref.ref(owner))
            return view

    def close(self):
        """Releases the library's context and the masks it holds; calling it again is harmless.

        While mask views of a copy=False call are still referenced, the context (and with
        it the bytes they show) is released when the last of them is gone."""
        detector, self._detector = getattr(self, "_detector", None), None
        if detector is not None:
            detector.close()
        with self._lock:
            if self._handle is not None:
                _release_when_unreferenced(self._lib.vantra_destroy, self._handle, self._live_views())
                self._handle = None
                self._views = []
                self._generation += 1
            if self._pool is not None:
                _release_when_unreferenced(self._lib.vantra_pool_destroy, self._pool, self._live_views())
                self._pool = None
                self._views = []
                self._generation += 1

    @property
    def closed(self):
        return self._handle is None and self._pool is None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if getattr(self, "_handle", None) is not None or getattr(self, "_pool", None) is not None:
            self.close()

    def __repr__(self):
        return "vantra.Model(%r%s)" % (self.path, ", closed" if self.closed else "")


# Contexts closed while mask views of theirs were still referenced, until the last goes.
_deferred = set()


class _DeferredRelease:
    """Destroys a context once every exporter of its mask views is gone."""

    def __init__(self, destroy, handle, owners):
        self._destroy = destroy
        self._handle = handle
        self._lock = threading.Lock()
        self._refs = [weakref.ref(owner, self._gone) for owner in owners]
        _deferred.add(self)

    def _gone(self, ref):
        with self._lock:
            self._refs = [r for r in self._refs if r is not ref]
            if self._refs or self._handle is None:
                return
            handle, self._handle = self._handle, None
        _deferred.discard(self)
        self._destroy(handle)


def _release_when_unreferenced(destroy, handle, views):
    """Destroys the context now, or once every exporter in views (weak references) is gone."""
    owners = [owner for owner in (ref() for ref in views) if owner is not None]
    if owners:
        _DeferredRelease(destroy, handle, owners)
    else:
        destroy(handle)
