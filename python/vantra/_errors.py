"""The package's error: a return code of the library, and a sentence on what it means."""

import os

OK = 0
ERR_ARGUMENT = -1
ERR_CREATE = -2
ERR_INFERENCE = -3
ERR_TIMEOUT = -4


class VantraError(Exception):
    """A call of libvantra failed, or the library could not be loaded.

    ``code`` is the library's return code (``-1`` bad argument, format or stride; ``-2``
    the model could not be loaded, or an image file could not be read; ``-3`` the
    inference failed), or None when no call was made (the library itself was not found, a
    video could not be opened).
    """

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


def create_error(path, code, function="vantra_create"):
    """The error for vantra_create's (or vantra_pool_create's) return code on the model file
    at path."""
    shown = os.fsdecode(path)
    said = "(%s returned %d)" % (function, code)
    if code == ERR_ARGUMENT:
        return VantraError("%s refused its arguments %s: the model path must be a "
                           "file name without NUL bytes." % (function, said), code)
    if not os.path.exists(path):
        return VantraError("cannot read model '%s': no such file %s; check the path." % (shown, said),
                           code)
    if os.path.isdir(path):
        return VantraError("cannot read model '%s': it is a directory %s; give the model file."
                           % (shown, said), code)
    try:
        with open(path, "rb"):
            pass
    except OSError as e:
        return VantraError("cannot read model '%s': %s %s." % (shown, e.strerror, said), code)
    return VantraError(
        "the NPU runtime did not accept model '%s' %s: with the project's host runtime (on a "
        "PC) only replay models (.vnpu files) load, on a board only a model compiled for its "
        "NPU; the library's diagnostic lines say which step failed." % (shown, said), code)


def infer_error(code, format_name, width, function="vantra_infer"):
    """The error for vantra_infer's (or a pool's) return code on an image of that format and
    width."""
    said = "(%s returned %d)" % (function, code)
    if code == ERR_ARGUMENT:
        return VantraError("the library refused the image %s: an unsupported pixel format or "
                           "row stride; nothing ran." % said, code)
    if code != ERR_INFERENCE:
        return VantraError("%s returned the unknown code %d." % (function, code), code)
    if format_name in ("gray", "grey"):
        hint = ("the library has no path from grey pixels to the model's RGB input (the 2D "
                "accelerator has no grey format, the CPU letterbox keeps the format): pass "
                "numpy.repeat(image[..., None], 3, axis=2) with format='rgb'.")
    elif format_name in ("rgb", "bgr"):
        hint = "the NPU runtime or the letterbox reported an error."
    else:
        hint = ("only the 2D accelerator converts %s pixels, and only for widths that are "
                "multiples of 16 (this image is %d wide); RGB and BGR work on every path."
                % (format_name.upper(), width))
    return VantraError("the inference failed %s: %s The library's diagnostic lines say which "
                       "step failed." % (said, hint), code)
