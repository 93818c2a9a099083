"""YOLOv8 instance segmentation on an NPU from Python: libvantra through ctypes; images as
numpy arrays (B, G, R by default), PIL images, files, folders, globs, videos and cameras.

    import vantra
    with vantra.Model("model.rknn") as model:
        result = model("photo.jpg")            # or an H x W x 3 uint8 array, B, G, R
        for obj in result:
            print(obj.label, obj.score, obj.box, obj.mask.shape, obj.mask_offset)
        result.save("overlay.png")
        for result in model.stream("clip.mp4"):
            print(result.boxes.xyxy, result.masks.xy)

The library is found through VANTRA_LIBRARY (a path to libvantra.so), else a copy beside
this package, else the system's library path (see library_path()).
"""

from ._errors import VantraError
from ._image import FORMATS
from ._library import ABI_VERSION, MAX_OBJECTS, library_path
from ._model import Model, ModelInfo
from ._result import Boxes, Masks, Object, Result, Timings
from ._track import Tracker

for _public in (VantraError, Boxes, Masks, Model, ModelInfo, Object, Result, Timings, Tracker):
    _public.__module__ = "vantra"

__all__ = ["ABI_VERSION", "FORMATS", "MAX_OBJECTS", "Boxes", "Masks", "Model", "ModelInfo",
           "Object", "Result", "Timings", "Tracker", "VantraError", "library_path"]
__version__ = "7.0.0"
