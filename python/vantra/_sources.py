"""What a model runs on: arrays and PIL images, image files, folders, globs, lists, videos,
cameras and stream URLs, expanded in order and decoded one frame at a time."""

import collections
import glob
import os
import stat

import numpy as np

from . import _errors
from . import _photo

# Files of a folder taken as images and as videos, by their extension (any case); a glob's
# or a list's files are videos when their name says so and images otherwise.
IMAGE_EXTENSIONS = frozenset(("jpg", "jpeg", "jpe", "png", "bmp", "dib", "tif", "tiff", "webp"))
VIDEO_EXTENSIONS = frozenset(("avi", "mp4", "m4v", "mkv", "mov", "webm", "mpg", "mpeg", "wmv",
                              "flv", "ts", "mjpeg", "mjpg", "h264", "264"))
STREAM_SCHEMES = ("rtsp://", "rtsps://", "rtmp://", "http://", "https://", "udp://", "tcp://")

Frame = collections.namedtuple("Frame", "image format path index")
Frame.__doc__ = """One decoded frame: the pixels, their format name, the file, camera or URL
they came from (None for an array), and the frame number within a video or camera (None
for a still image)."""

# One input after expansion: kind is "array", "image", "video" or "camera"; value the
# array (or PIL image), the path, or the camera index, device or URL.
Item = collections.namedtuple("Item", "kind value")


def _extension(path):
    name = os.path.basename(path)
    dot = name.rfind(".")
    return name[dot + 1:].lower() if dot > 0 else ""


def _is_pil_image(value):
    module = type(value).__module__ or ""
    return module.startswith("PIL.") and hasattr(value, "convert") and hasattr(value, "mode")


def _is_array_like(value):
    return isinstance(value, np.ndarray) or _is_pil_image(value)


def _is_path(value):
    return isinstance(value, (str, bytes, os.PathLike))


def is_single(source, items):
    """Whether ``source`` (expanded into ``items``) is one image: an array, a PIL image, one
    image file, or a camera (its next frame); a model call gives one result for it rather
    than a list."""
    if _is_array_like(source) or (isinstance(source, (list, tuple)) and not _is_source_list(source)):
        return True
    if isinstance(source, (int, np.integer)) and not isinstance(source, bool):
        return True
    if not _is_path(source) or len(items) != 1:
        return False
    # The path itself, not a folder or glob that gives one file.
    return items[0].kind in ("image", "camera") and items[0].value == os.fsdecode(os.fspath(source))


def _is_source_list(value):
    """A list or tuple of paths, arrays or PIL images (or an empty one) is a list of
    sources; a nested list of numbers is array data (and refused as such)."""
    return all(_is_path(v) or _is_array_like(v) for v in value)


def _camera_device(path):
    try:
        return stat.S_ISCHR(os.stat(path).st_mode)
    except OSError:
        return False


def _folder(path):
    try:
        names = sorted(os.listdir(path))
    except OSError as e:
        raise FileNotFoundError("cannot read folder '%s': %s" % (path, e.strerror)) from None
    items = []
    for name in names:
        full = os.path.join(path, name)
        if name.startswith(".") or not os.path.isfile(full):
            continue
        ext = _extension(name)
        if ext in IMAGE_EXTENSIONS:
            items.append(Item("image", full))
        elif ext in VIDEO_EXTENSIONS:
            items.append(Item("video", full))
    if not items:
        raise FileNotFoundError("no images or videos in folder '%s' (images: %s; videos: %s)"
                                % (path, ", ".join(sorted(IMAGE_EXTENSIONS)),
                                   ", ".join(sorted(VIDEO_EXTENSIONS))))
    return items


def _classified(path):
    return Item("video" if _extension(path) in VIDEO_EXTENSIONS else "image", path)


def _expand_path(path):
    if path.startswith(STREAM_SCHEMES):
        return [Item("video", path)]
    if path.startswith("/dev/video") or _camera_device(path):
        return [Item("camera", path)]
    if os.path.isdir(path):
        return _folder(path)
    if os.path.exists(path):
        return [_classified(path)]
    if any(c in path for c in "*?["):
        # Byte order, whatever the locale; "**" reaches into subfolders.
        matches = sorted(p for p in glob.glob(path, recursive=True) if os.path.isfile(p))
        if not matches:
            raise FileNotFoundError("no files match '%s'" % path)
        return [_classified(p) for p in matches]
    raise FileNotFoundError("no such file or folder: '%s'" % path)


def expand(source):
    """The inputs of ``source`` in order, as Items; files are not opened here. Raises
    FileNotFoundError for a path, folder or glob that gives nothing, TypeError for what is
    no source."""
    if _is_array_like(source):
        return [Item("array", source)]
    if isinstance(source, (int, np.integer)) and not isinstance(source, bool):
        if source < 0:
            raise ValueError("a camera index is 0 or more, not %d" % source)
        return [Item("camera", int(source))]
    if _is_path(source):
        return _expand_path(os.fsdecode(os.fspath(source)))
    if isinstance(source, (list, tuple)):
        if not _is_source_list(source):
            return [Item("array", source)]  # array data: refused with the array's own message
        items = []
        for value in source:
            items.extend(expand(value))
        return items
    raise TypeError("a source is a numpy array, a PIL image, a path (image, video, folder or "
                    "glob), a list of those, a camera index or a stream URL; not %s"
                    % type(source).__name__)


def array_format(image, format):
    """(pixels, format name) of an array or PIL image given with ``format`` (None: numpy
    arrays as BGR, or BGRA with four channels, or grey with two dimensions; PIL images as
    their RGB pixels)."""
    if _is_pil_image(image):
        if format is not None:
            return np.asarray(image), format
        if image.mode != "RGB":
            image = image.convert("RGB")
        return np.asarray(image), "rgb"
    if format is not None:
        return image, format
    if isinstance(image, np.ndarray) and image.ndim == 2:
        return image, "gray"
    if isinstance(image, np.ndarray) and image.ndim == 3 and image.shape[2] == 4:
        return image, "bgra"
    return image, "bgr"


def _video_capture(value):
    try:
        import cv2
    except ImportError:
        raise _errors.VantraError(
            "videos, cameras and streams are read through OpenCV's Python bindings, which are "
            "not installed (Debian: apt-get install python3-opencv)") from None
    capture = cv2.VideoCapture(value)
    if not capture.isOpened():
        capture.release()
        what = "camera %d" % value if isinstance(value, int) else "'%s'" % value
        raise _errors.VantraError("cannot open %s as a video (OpenCV's video input refused it)"
                                  % what)
    return capture


def _video_frames(value, limit=None):
    capture = _video_capture(value)
    path = value if isinstance(value, str) else "camera%d" % value
    try:
        index = 0
        while limit is None or index < limit:
            ok, image = capture.read()
            if not ok or image is None:
                break
            yield Frame(image, "bgr", path, index)
            index += 1
    finally:
        capture.release()


def frames(source, format=None, items=None, single_camera_frame=False):
    """The frames of ``source`` (or of its expanded ``items``), decoded when asked for: a
    generator of Frame. A file or video that cannot be read gives its vantra.VantraError in
    its place, and the generator goes on; ``format`` applies to arrays and PIL images only."""
    if items is None:
        items = expand(source)
    for item in items:
        try:
            if item.kind == "array":
                image, name = array_format(item.value, format)
                yield Frame(image, name, None, None)
            elif item.kind == "image":
                image, name = _photo.read(item.value)
                yield Frame(image, name, item.value, None)
            else:
                yield from _video_frames(item.value, 1 if single_camera_frame else None)
        except _errors.VantraError as e:
            yield e


def is_iterable_of_frames(source):
    """Whether ``source`` is an iterable that is none of the sources expand() takes (a
    generator of arrays, for example): stream() runs its items one by one."""
    if _is_array_like(source) or _is_path(source) or isinstance(source, (list, tuple, int)):
        return False
    try:
        iter(source)
    except TypeError:
        return False
    return True


def frames_of_iterable(source, format=None):
    """The frames of every item of an iterable, each item any source, taken when its turn
    comes."""
    for item in source:
        yield from frames(item, format)
