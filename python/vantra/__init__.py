"""YOLOv8 instance segmentation on an NPU from Python: libvantra through ctypes, images as numpy arrays.

    import vantra
    with vantra.Model("model.rknn") as model:
        result = model(pixels, format="rgb")   # pixels: H x W x 3 uint8
        for obj in result:
            print(obj.label, obj.score, obj.box, obj.mask.shape, obj.mask_offset)

The library is found through VANTRA_LIBRARY (a path to libvantra.so), else a copy beside
this package, else the system's library path (see library_path()).
"""

from ._errors import VantraError
from ._image import FORMATS
from ._library import ABI_VERSION, MAX_OBJECTS, library_path
from ._model import Model, ModelInfo
from ._result import Object, Result, Timings
from ._track import Tracker

for _public in (VantraError, Model, ModelInfo, Object, Result, Timings, Tracker):
    _public.__module__ = "vantra"

__all__ = ["ABI_VERSION", "FORMATS", "MAX_OBJECTS", "Model", "ModelInfo", "Object", "Result",
           "Timings", "Tracker", "VantraError", "library_path"]
__version__ = "7.0.0"
