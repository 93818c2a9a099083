"""Fixtures of the Python tests: the package from the source tree on the library of the
build under test, and the demo scene."""

import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import support  # noqa: E402

sys.path.insert(0, support.PACKAGE_SOURCE)
os.environ["VANTRA_LIBRARY"] = support.LIBRARY
os.environ["VANTRA_LOG"] = "quiet"


def pytest_sessionstart(session):
    needed = (support.LIBRARY, support.TOOL, support.demo_model())
    missing = [p for p in needed if not os.path.exists(p)]
    if missing:
        pytest.exit("the Python tests need a native build with its tools and demo files (%s "
                    "missing): build first, or set VANTRA_BUILD_DIR" % ", ".join(missing),
                    returncode=2)


@pytest.fixture(scope="session")
def scene():
    """The demo scene, 480 x 640 x 3 RGB."""
    from png import read_png
    return read_png(os.path.join(support.DEMO, "demo-scene.png"))
