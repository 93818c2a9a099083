"""Images written to files: PNG by this package, other formats through OpenCV or PIL."""

import os
import struct
import zlib

import numpy as np


def _chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def png_bytes(rgb):
    """An 8-bit RGB (H x W x 3) or grey (H x W) array as the bytes of a PNG file."""
    rgb = np.ascontiguousarray(rgb, dtype=np.uint8)
    height, width = rgb.shape[:2]
    colour = 2 if rgb.ndim == 3 else 0
    rows = rgb.reshape(height, -1)
    raw = np.zeros((height, rows.shape[1] + 1), dtype=np.uint8)  # filter 0 on every row
    raw[:, 1:] = rows
    header = struct.pack(">IIBBBBB", width, height, 8, colour, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", header) +
            _chunk(b"IDAT", zlib.compress(raw.tobytes(), 6)) + _chunk(b"IEND", b""))


def write_image(path, rgb):
    """Writes an RGB (H x W x 3) or grey array to path, in the format its extension names:
    .png always; .jpg, .bmp, .tif, .webp and others through OpenCV's or PIL's encoders when
    one is installed. Returns the path."""
    path = os.fspath(path)
    folder = os.path.dirname(path)
    if folder:
        os.makedirs(folder, exist_ok=True)
    if path.lower().endswith(".png"):
        with open(path, "wb") as f:
            f.write(png_bytes(rgb))
        return path
    try:
        import cv2
    except ImportError:
        cv2 = None
    if cv2 is not None:
        pixels = rgb[..., ::-1] if rgb.ndim == 3 else rgb
        try:
            written = cv2.imwrite(path, np.ascontiguousarray(pixels))
        except cv2.error as e:
            raise ValueError("cannot write '%s': %s" % (path, str(e).strip())) from None
        if not written:
            raise ValueError("cannot write '%s': OpenCV has no encoder for its extension" % path)
        return path
    try:
        import PIL.Image
    except ImportError:
        raise ValueError("cannot write '%s': only PNG is written without OpenCV's or PIL's "
                         "encoders (Debian: python3-opencv or python3-pil)" % path) from None
    PIL.Image.fromarray(np.ascontiguousarray(rgb)).save(path)
    return path
