"""Image files as pixels, through the library's photograph reader: the decoder chosen by
the content, EXIF orientation applied (the same code as vantra-seg's)."""

import ctypes
import os

import numpy as np

from . import _errors
from . import _library


class PhotoRecord(ctypes.Structure):
    """vantra_photo: 256 bytes."""

    _fields_ = [
        ("struct_size", ctypes.c_uint32),
        ("version", ctypes.c_uint32),
        ("data", ctypes.c_void_p),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("format", ctypes.c_int32),
        ("file_type", ctypes.c_int32),
        ("orientation", ctypes.c_int32),
        ("file_channels", ctypes.c_int32),
        ("message", ctypes.c_char * 216),
    ]


assert ctypes.sizeof(PhotoRecord) == 256 and PhotoRecord.message.offset == 40

_declared = set()


def _library_with_photos():
    lib = _library.load()
    if id(lib) not in _declared:
        lib.vantra_read_photo.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.POINTER(PhotoRecord)]
        lib.vantra_read_photo.restype = ctypes.c_int
        lib.vantra_decode_photo.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int32,
                                            ctypes.POINTER(PhotoRecord)]
        lib.vantra_decode_photo.restype = ctypes.c_int
        lib.vantra_photo_free.argtypes = [ctypes.POINTER(PhotoRecord)]
        lib.vantra_photo_free.restype = None
        _declared.add(id(lib))
    return lib


def read(path):
    """(pixels, "bgr"): the image file at path upright as H x W x 3 B, G, R pixels. Raises
    vantra.VantraError, with what the file is, when it cannot be read."""
    lib = _library_with_photos()
    encoded = os.fsencode(path)
    if b"\0" in encoded:
        raise ValueError("the image path contains a NUL byte: %r" % (path,))
    record = PhotoRecord()
    record.struct_size = ctypes.sizeof(record)
    record.version = 1
    code = lib.vantra_read_photo(encoded, _library.PIXEL_BGR888, ctypes.byref(record))
    try:
        if code != _errors.OK:
            said = record.message.decode("utf-8", "replace") or "vantra_read_photo returned %d" % code
            raise _errors.VantraError("cannot read image '%s': %s" % (os.fsdecode(path), said), code)
        size = record.width * record.height * 3
        pixels = np.empty((record.height, record.width, 3), dtype=np.uint8)
        ctypes.memmove(pixels.ctypes.data, record.data, size)
    finally:
        lib.vantra_photo_free(ctypes.byref(record))
    return pixels, "bgr"
