"""Any image the package takes as 3-channel colour pixels, for drawing and crops."""

import numpy as np

from ._image import FORMATS


def is_bgr(format):
    """Whether images of this format are drawn and returned as B, G, R."""
    return format is not None and format.lower() in ("bgr", "bgra", "nv12", "nv21", "gray", "grey")


def _yuv420sp_to_bgr(image, vu):
    """B, G, R of a semi-planar 4:2:0 image (BT.601, limited range)."""
    rows, width = image.shape
    height = rows // 3 * 2
    y = image[:height].astype(np.float32) - 16.0
    chroma = image[height:].reshape(height // 2, width // 2, 2).astype(np.float32) - 128.0
    chroma = chroma.repeat(2, axis=0).repeat(2, axis=1)
    v, u = (chroma[..., 0], chroma[..., 1]) if vu else (chroma[..., 1], chroma[..., 0])
    r = 1.164 * y + 1.596 * v
    g = 1.164 * y - 0.392 * u - 0.813 * v
    b = 1.164 * y + 2.017 * u
    return np.clip(np.rint(np.stack((b, g, r), axis=-1)), 0, 255).astype(np.uint8)


def three_channels(image, format):
    """(pixels, bgr): a new packed H x W x 3 uint8 array of the image's colour pixels, and
    whether they are B, G, R (else R, G, B). Alpha is dropped, grey spread to three channels
    and NV12/NV21 converted to B, G, R."""
    name = (format or "bgr").lower()
    if name not in FORMATS:
        raise ValueError("unknown pixel format %r" % (format,))
    image = np.asarray(image)
    if name in ("rgb", "bgr", "rgba", "bgra"):
        return np.array(image[..., :3], dtype=np.uint8, order="C"), name.startswith("b")
    if name in ("gray", "grey"):
        return np.repeat(image[..., None], 3, axis=2), True
    return _yuv420sp_to_bgr(image, name == "nv21"), True
