"""Reads the 8-bit, non-interlaced grey, RGB and RGBA PNG files the demo generator writes."""

import struct
import zlib

import numpy as np

_CHANNELS = {0: 1, 2: 3, 6: 4}  # PNG colour type: channels


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """The pixels of a PNG file: H x W x C uint8 (H x W for grey)."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is not a PNG file" % path)
    pos, idat, header = 8, b"", None
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind = data[pos + 4:pos + 8]
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or interlace != 0 or colour not in _CHANNELS:
        raise ValueError("%s: only 8-bit non-interlaced grey, RGB and RGBA are read" % path)
    bpp = _CHANNELS[colour]
    stride = width * bpp
    raw = zlib.decompress(idat)
    out = np.zeros((height, stride), dtype=np.uint8)
    previous = np.zeros(stride, dtype=np.int32)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = np.frombuffer(raw, dtype=np.uint8, count=stride, offset=start + 1).astype(np.int32)
        if kind == 0:
            row = line
        elif kind == 2:
            row = (line + previous) & 0xFF
        elif kind in (1, 3, 4):
            # Filters that read the pixel to the left: byte by byte.
            row = line.copy()
            for x in range(stride):
                left = row[x - bpp] if x >= bpp else 0
                up = previous[x]
                if kind == 1:
                    row[x] = (row[x] + left) & 0xFF
                elif kind == 3:
                    row[x] = (row[x] + ((left + up) >> 1)) & 0xFF
                else:
                    upper_left = previous[x - bpp] if x >= bpp else 0
                    row[x] = (row[x] + _paeth(left, up, upper_left)) & 0xFF
        else:
            raise ValueError("%s: unknown row filter %d" % (path, kind))
        out[y] = row
        previous = row
    return out.reshape(height, width) if bpp == 1 else out.reshape(height, width, bpp)
