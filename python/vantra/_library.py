"""Finds and loads libvantra, and declares its records and entry points for ctypes."""

import contextlib
import ctypes
import os
import threading

from ._errors import VantraError

ABI_VERSION = 7
MAX_OBJECTS = 128

# Pixel formats of vantra_image.format.
PIXEL_GRAY8 = 0
PIXEL_RGB888 = 1
PIXEL_BGR888 = 2
PIXEL_RGBA8888 = 3
PIXEL_BGRA8888 = 4
PIXEL_NV12 = 5
PIXEL_NV21 = 6

# The file names a copy beside the package may have, and the names the dynamic loader is
# asked for on the system's library path: the interface's own soname first.
_FILE_NAMES = ("libvantra.so.%d" % ABI_VERSION, "libvantra.so")


class ImageRecord(ctypes.Structure):
    """vantra_image: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("data", ctypes.c_void_p),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("stride", ctypes.c_int32),
        ("format", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 32),
    ]


class ObjectRecord(ctypes.Structure):
    """vantra_object: 928 bytes."""

    _fields_ = [
        ("valid", ctypes.c_uint32),
        ("class_id", ctypes.c_int32),
        ("label", ctypes.c_char * 64),
        ("score", ctypes.c_float),
        ("box_x", ctypes.c_float),
        ("box_y", ctypes.c_float),
        ("box_w", ctypes.c_float),
        ("box_h", ctypes.c_float),
        ("reserved0", ctypes.c_uint8 * 8),
        ("mask_rect_x", ctypes.c_float),
        ("mask_rect_y", ctypes.c_float),
        ("mask_rect_w", ctypes.c_float),
        ("mask_rect_h", ctypes.c_float),
        ("reserved1", ctypes.c_uint8 * 12),
        ("mask_data", ctypes.c_void_p),
        ("mask_width", ctypes.c_int32),
        ("mask_height", ctypes.c_int32),
        ("mask_stride", ctypes.c_int32),
        ("mask_offset_x", ctypes.c_int32),
        ("mask_offset_y", ctypes.c_int32),
        ("reserved2", ctypes.c_uint8 * 772),
    ]


class ResultRecord(ctypes.Structure):
    """vantra_result: 118832 bytes."""

    _fields_ = [
        ("inference_ran", ctypes.c_uint32),
        ("reserved0", ctypes.c_uint32),
        ("preprocess_ms", ctypes.c_double),
        ("inference_ms", ctypes.c_double),
        ("postprocess_ms", ctypes.c_double),
        ("total_ms", ctypes.c_double),
        ("objects", ObjectRecord * MAX_OBJECTS),
        ("object_count", ctypes.c_int32),
        ("reserved1", ctypes.c_uint32),
    ]


class ModelInfoRecord(ctypes.Structure):
    """vantra_model_info: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("input_width", ctypes.c_int32),
        ("input_height", ctypes.c_int32),
        ("input_channels", ctypes.c_int32),
        ("output_layout", ctypes.c_int32),
        ("class_count", ctypes.c_int32),
        ("quantized", ctypes.c_int32),
        ("prototype_channels", ctypes.c_int32),
        ("prototype_height", ctypes.c_int32),
        ("prototype_width", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 20),
    ]


class PoolOptions(ctypes.Structure):
    """vantra_pool_options: 64 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("workers", ctypes.c_int32),
        ("queue_depth", ctypes.c_int32),
        ("conf_threshold", ctypes.c_float),
        ("nms_threshold", ctypes.c_float),
        ("class_agnostic", ctypes.c_int32),
        ("contexts_per_worker", ctypes.c_int32),
        ("class_names", ctypes.POINTER(ctypes.c_char_p)),
        ("class_name_count", ctypes.c_int32),
        ("reserved", ctypes.c_uint8 * 20),
    ]


# The layouts vantra.h asserts; a mismatch here is a bug in this file, not in the caller.
assert ctypes.sizeof(ImageRecord) == 64
assert ctypes.sizeof(ModelInfoRecord) == 64 and ModelInfoRecord.reserved.offset == 44
assert ctypes.sizeof(ObjectRecord) == 928
assert ObjectRecord.mask_data.offset == 128 and ObjectRecord.reserved2.offset == 156
assert ctypes.sizeof(ResultRecord) == 118832
assert ctypes.sizeof(PoolOptions) == 64 and PoolOptions.class_names.offset == 32
assert ResultRecord.objects.offset == 40 and ResultRecord.object_count.offset == 118824

_lock = threading.Lock()
_loaded = None  # (ctypes.CDLL, path) once found


def _candidates():
    """The places to try, in order, as (path or name, how it was chosen)."""
    explicit = os.environ.get("VANTRA_LIBRARY")
    if explicit:
        # A library the caller named is the only one taken: falling back to another
        # would hide the mistake.
        return [(explicit, "VANTRA_LIBRARY")]
    here = os.path.dirname(os.path.abspath(__file__))
    found = [(os.path.join(here, name), "beside the package") for name in _FILE_NAMES]
    found += [(name, "the system's library path") for name in _FILE_NAMES]
    return found


def _declare(lib):
    lib.vantra_get_abi_version.argtypes = []
    lib.vantra_get_abi_version.restype = ctypes.c_int
    lib.vantra_create.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int,
                                  ctypes.POINTER(ctypes.c_void_p), ctypes.c_float,
                                  ctypes.c_float]
    lib.vantra_create.restype = ctypes.c_int
    lib.vantra_destroy.argtypes = [ctypes.c_void_p]
    lib.vantra_destroy.restype = None
    lib.vantra_infer.argtypes = [ctypes.c_void_p, ctypes.POINTER(ImageRecord),
                                 ctypes.POINTER(ResultRecord)]
    lib.vantra_infer.restype = ctypes.c_int
    lib.vantra_get_model_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(ModelInfoRecord)]
    lib.vantra_get_model_info.restype = ctypes.c_int
    lib.vantra_set_class_names.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                           ctypes.c_int]
    lib.vantra_set_class_names.restype = ctypes.c_int
    lib.vantra_pool_default_options.argtypes = [ctypes.POINTER(PoolOptions)]
    lib.vantra_pool_default_options.restype = None
    lib.vantra_pool_create.argtypes = [ctypes.c_char_p, ctypes.POINTER(PoolOptions),
                                       ctypes.POINTER(ctypes.c_void_p)]
    lib.vantra_pool_create.restype = ctypes.c_int
    lib.vantra_pool_submit.argtypes = [ctypes.c_void_p, ctypes.POINTER(ImageRecord), ctypes.c_uint64,
                                       ctypes.c_int32]
    lib.vantra_pool_submit.restype = ctypes.c_int
    lib.vantra_pool_take.argtypes = [ctypes.c_void_p, ctypes.POINTER(ResultRecord),
                                     ctypes.POINTER(ctypes.c_uint64), ctypes.c_int32]
    lib.vantra_pool_take.restype = ctypes.c_int
    lib.vantra_pool_get_model_info.argtypes = [ctypes.c_void_p, ctypes.POINTER(ModelInfoRecord)]
    lib.vantra_pool_get_model_info.restype = ctypes.c_int
    lib.vantra_pool_set_class_names.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                                                ctypes.c_int]
    lib.vantra_pool_set_class_names.restype = ctypes.c_int
    lib.vantra_pool_destroy.argtypes = [ctypes.c_void_p]
    lib.vantra_pool_destroy.restype = None


_log_lock = threading.RLock()


@contextlib.contextmanager
def log_setting(verbose):
    """VANTRA_LOG for the time of a block that loads the library or creates a context (a
    context keeps the setting it was created with): without ``verbose`` the library's lines
    are off unless VANTRA_LOG already says where they go; with it they are on, on standard
    error when VANTRA_LOG says "stderr", else on standard output. The process's
    environment is put back afterwards."""
    current = os.environ.get("VANTRA_LOG")
    if verbose:
        wanted = "stderr" if current == "stderr" else "stdout"
    else:
        wanted = current if current is not None else "quiet"
    with _log_lock:
        if wanted == current:
            yield
            return
        os.environ["VANTRA_LOG"] = wanted
        try:
            yield
        finally:
            if current is None:
                os.environ.pop("VANTRA_LOG", None)
            else:
                os.environ["VANTRA_LOG"] = current


def load():
    """The loaded library (a ctypes.CDLL, whose calls release the GIL), found on first use;
    its load-time line is printed only when VANTRA_LOG asks for it (or a verbose model
    loads it)."""
    global _loaded
    with _lock:
        if _loaded is not None:
            return _loaded[0]
        with log_setting(False):
            return _load_locked()


def _load_locked():
    global _loaded
    tried = []
    for where, how in _candidates():
        if how == "beside the package" and not os.path.exists(where):
            tried.append("%s (%s): no such file" % (where, how))
            continue
        try:
            lib = ctypes.CDLL(where)
        except OSError as e:
            tried.append("%s (%s): %s" % (where, how, e))
            continue
        try:
            _declare(lib)
        except AttributeError as e:
            tried.append("%s (%s): not libvantra (%s)" % (where, how, e))
            continue
        version = lib.vantra_get_abi_version()
        if version != ABI_VERSION:
            tried.append("%s (%s): interface version %d, this package needs %d"
                         % (where, how, version, ABI_VERSION))
            continue
        path = where if os.path.sep in where else _resolved_path(lib, where)
        _loaded = (lib, path)
        return lib
    raise VantraError(
        "libvantra could not be loaded; tried:\n  " + "\n  ".join(tried) +
        "\nSet VANTRA_LIBRARY to the libvantra.so of a build (for example "
        "build/libvantra.so), or install the library where the dynamic loader finds it.")


def _resolved_path(lib, name):
    """The file the dynamic loader chose for a bare name, from the process's map."""
    try:
        address = ctypes.cast(lib.vantra_get_abi_version, ctypes.c_void_p).value
        with open("/proc/self/maps") as maps:
            for line in maps:
                fields = line.split()
                if len(fields) < 6:
                    continue
                low, high = (int(x, 16) for x in fields[0].split("-"))
                if low <= address < high:
                    return fields[5]
    except OSError:
        pass
    return name


def library_path():
    """The path of the libvantra this process uses, loading it first if need be."""
    load()
    return _loaded[1]
