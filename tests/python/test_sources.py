"""What a model runs on: B, G, R arrays and R, G, B PIL images by default, image files of
every kind, folders, globs, lists, videos, a stream URL served on loopback, cameras; frames
decoded lazily; sources that give nothing refused."""

import functools
import http.server
import os
import threading

import numpy as np
import pytest

import vantra
from support import DEMO, demo_model, summary

cv2 = pytest.importorskip("cv2")
PIL_Image = pytest.importorskip("PIL.Image")

SCENE_PNG = os.path.join(DEMO, "demo-scene.png")


@pytest.fixture(scope="module")
def model():
    with vantra.Model(demo_model()) as m:
        yield m


def with_alpha(image):
    return np.concatenate((image, np.full(image.shape[:2] + (1,), 9, np.uint8)), axis=2)


# The source from the R, G, B scene, the format passed, whether the model gets the scene's
# own pixels (else their channels swapped), and the format the result says it had.
PIXELS = [
    pytest.param(lambda s: np.ascontiguousarray(s[..., ::-1]), None, True, "bgr", id="array: B, G, R by default"),
    pytest.param(lambda s: s, None, False, "bgr", id="R, G, B array without format: read as B, G, R"),
    pytest.param(lambda s: s, "rgb", True, "rgb", id="R, G, B array, format rgb"),
    pytest.param(lambda s: with_alpha(s[..., ::-1]), None, True, "bgra", id="four channels: B, G, R, A by default"),
    pytest.param(lambda s: PIL_Image.fromarray(s), None, True, "rgb", id="PIL image: R, G, B"),
    pytest.param(lambda s: PIL_Image.fromarray(with_alpha(s), "RGBA"), None, True, "rgb", id="PIL RGBA image"),
    pytest.param(lambda s: PIL_Image.fromarray(s), "bgr", False, "bgr", id="PIL image, format bgr"),
    pytest.param(lambda s: SCENE_PNG, None, True, "bgr", id="PNG file"),
]


@pytest.mark.parametrize("make, format, same, result_format", PIXELS)
def test_channel_order_by_default_and_by_format(make, format, same, result_format, model, scene,
                                                tmp_path, monkeypatch):
    dump = tmp_path / "input.bin"
    monkeypatch.setenv("VANTRA_NPU_INPUT_DUMP", str(dump))
    model(scene, "rgb")
    reference = dump.read_bytes()
    model(np.ascontiguousarray(scene[..., ::-1]), "rgb")
    swapped = dump.read_bytes()
    result = model(make(scene), format)
    assert dump.read_bytes() == (reference if same else swapped)
    assert result.format == result_format


def write_video(path, frames):
    writer = cv2.VideoWriter(str(path), cv2.VideoWriter_fourcc(*"MJPG"), 10,
                             (frames[0].shape[1], frames[0].shape[0]))
    for f in frames:
        writer.write(f)
    writer.release()


@pytest.fixture(scope="module")
def photos(tmp_path_factory, scene):
    """A folder of the scene in several files, a two-frame video, and files a folder skips."""
    folder = tmp_path_factory.mktemp("photos")
    bgr = np.ascontiguousarray(scene[..., ::-1])
    cv2.imwrite(str(folder / "a.png"), bgr)
    cv2.imwrite(str(folder / "b.jpg"), bgr, [cv2.IMWRITE_JPEG_QUALITY, 95])
    write_video(folder / "c.avi", [bgr, bgr])
    cv2.imwrite(str(folder / ".hidden.png"), bgr)
    (folder / "notes.txt").write_text("not an image\n")
    (folder / "sub").mkdir()
    cv2.imwrite(str(folder / "sub" / "d.png"), bgr)
    return folder


def described(results, root):
    """(file name under root, frame) of each result."""
    return [(None if r.path is None else os.path.relpath(r.path, root), r.frame) for r in results]


# source (from the photos folder), whether the call gives one result, what the results are
KINDS = [
    pytest.param(lambda p: str(p / "a.png"), True, [("a.png", None)], id="path"),
    pytest.param(lambda p: p / "b.jpg", True, [("b.jpg", None)], id="pathlib path"),
    pytest.param(lambda p: str(p), False,
                 [("a.png", None), ("b.jpg", None), ("c.avi", 0), ("c.avi", 1)], id="folder"),
    pytest.param(lambda p: str(p / "*.png"), False, [("a.png", None)], id="glob"),
    pytest.param(lambda p: str(p / "**" / "*.png"), False, [("a.png", None), ("sub/d.png", None)],
                 id="recursive glob"),
    pytest.param(lambda p: str(p / "c.avi"), False, [("c.avi", 0), ("c.avi", 1)], id="video"),
    pytest.param(lambda p: [str(p / "b.jpg"), np.zeros((480, 640, 3), np.uint8), p / "a.png"],
                 False, [("b.jpg", None), (None, None), ("a.png", None)], id="list"),
    pytest.param(lambda p: [], False, [], id="empty list"),
]


@pytest.mark.parametrize("make, single, expected", KINDS)
def test_every_source_kind(make, single, expected, model, scene, photos):
    reference = summary(model(scene, "rgb"))
    got = model(make(photos))
    results = [got] if single else got
    assert isinstance(got, vantra.Result) == single
    assert described(results, photos) == expected
    assert [r.index for r in results] == list(range(len(expected)))
    for r in results:
        # The replay model answers every input alike: equal objects show that each frame
        # arrived whole and upright.
        assert summary(r) == reference
        if r.path is not None:
            assert r.format == "bgr" and r.image.shape == (480, 640, 3)
            assert np.abs(r.image.astype(int) - scene[..., ::-1]).mean() < 3
    streamed = list(model.stream(make(photos)))
    assert [summary(r) for r in streamed] == [summary(r) for r in results]
    assert described(streamed, photos) == expected


def test_real_photographs(model, scene, tmp_path):
    """Files as phones and programs write them, read upright and in the right colours."""
    image = PIL_Image.fromarray(scene)
    exif = PIL_Image.Exif()
    exif[0x0112] = 6  # shown turned a quarter clockwise: stored turned the other way
    image.transpose(PIL_Image.Transpose.ROTATE_90).save(tmp_path / "1-phone.jpg", exif=exif, quality=95)
    image.convert("CMYK").save(tmp_path / "2-cmyk.jpg", quality=95)
    image.save(tmp_path / "3-png-named.jpg", format="PNG")
    image.save(tmp_path / "4-bitmap.bmp")
    image.save(tmp_path / "5-scan.tiff")
    reference = summary(model(scene, "rgb"))
    results = model(str(tmp_path))
    assert [os.path.basename(r.path) for r in results] == sorted(os.listdir(tmp_path))
    for r in results:
        assert summary(r) == reference, r.path
        difference = np.abs(r.image.astype(int) - scene[..., ::-1]).mean()
        assert difference < 4, (r.path, difference)


def test_frames_are_decoded_when_their_turn_comes(model, scene, tmp_path):
    pulled = []

    def frames():
        for k in range(3):
            pulled.append(k)
            yield scene[..., ::-1]

    stream = model.stream(frames())
    assert pulled == []
    next(stream)
    assert pulled == [0]
    assert len(list(stream)) == 2 and pulled == [0, 1, 2]

    # A file that cannot be read fails in its turn: after the results before it, and the
    # stream goes on past it when asked to.
    folder = tmp_path / "mixed"
    folder.mkdir()
    cv2.imwrite(str(folder / "1.png"), scene)
    (folder / "2.jpg").write_bytes(b"%PDF-1.4 not a photograph\n")
    cv2.imwrite(str(folder / "3.png"), scene)
    stream = model.stream(str(folder))
    assert next(stream).path.endswith("1.png")
    with pytest.raises(vantra.VantraError, match=r"cannot read image '.*2\.jpg': .*PDF"):
        next(stream)
    got = list(model.stream(str(folder), on_error="yield"))
    assert [type(g).__name__ for g in got] == ["Result", "VantraError", "Result"]
    assert [g.index for g in (got[0], got[2])] == [0, 2]
    with pytest.raises(vantra.VantraError, match="PDF"):
        model(str(folder))


class FakeCamera:
    """What OpenCV's VideoCapture gives for a camera: frames until it is closed."""

    def __init__(self, frames):
        self.frames = list(frames)
        self.released = False

    def read(self):
        if not self.frames:
            return False, None
        return True, self.frames.pop(0)

    def release(self):
        self.released = True


def test_cameras(model, scene, monkeypatch):
    opened = []

    def capture(value):
        opened.append(FakeCamera([scene[..., ::-1]] * 3))
        opened[-1].value = value
        return opened[-1]

    monkeypatch.setattr(vantra._sources, "_video_capture", capture)
    one = model(0)  # a camera's next frame
    assert isinstance(one, vantra.Result) and (one.path, one.frame) == ("camera0", 0)
    streamed = list(model.stream(2))
    assert [(r.path, r.frame) for r in streamed] == [("camera2", k) for k in range(3)]
    assert [c.value for c in opened] == [0, 2] and all(c.released for c in opened)
    assert summary(one) == summary(model(scene, "rgb"))


def test_stream_url_served_on_loopback(model, photos):
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=str(photos))
    handler.log_message = lambda *args: None
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = "http://127.0.0.1:%d/c.avi" % server.server_address[1]
        streamed = list(model.stream(url))
    finally:
        server.shutdown()
        server.server_close()
    from_file = model(str(photos / "c.avi"))
    assert [(r.path, r.frame) for r in streamed] == [(url, 0), (url, 1)]
    assert [summary(r) for r in streamed] == [summary(r) for r in from_file]


# source (from a temporary folder), error, message pattern
NOTHING = [
    pytest.param(lambda t: str(t / "missing.png"), FileNotFoundError, "no such file or folder", id="missing file"),
    pytest.param(lambda t: str(t / "*.png"), FileNotFoundError, "no files match", id="glob without matches"),
    pytest.param(lambda t: str(t), FileNotFoundError, "no images or videos in folder", id="empty folder"),
    pytest.param(lambda t: 1.5, TypeError, "a source is", id="not a source"),
    pytest.param(lambda t: -1, ValueError, "camera index", id="negative camera"),
    pytest.param(lambda t: [[1, 2], [3, 4]], TypeError, "uint8, not int64", id="nested list: array data"),
    pytest.param(lambda t: (t / "clip.avi").write_bytes(b"no video") and str(t / "clip.avi"),
                 vantra.VantraError, "cannot open '.*clip.avi' as a video", id="unreadable video"),
]


@pytest.mark.parametrize("make, error, message", NOTHING)
def test_sources_that_give_nothing(make, error, message, model, tmp_path):
    with pytest.raises(error, match=message):
        model(make(tmp_path))


@pytest.mark.parametrize("workers", [2, None])
def test_sources_through_a_pool(workers, model, photos, scene, tmp_path):
    """A pool streams a folder's images and video frames, and an unreadable file in its
    turn, as one context does."""
    folder = tmp_path / "mixed"
    folder.mkdir()
    for name in ("a.png", "b.jpg", "c.avi"):
        os.symlink(photos / name, folder / name)
    (folder / "bb.jpg").write_bytes(b"%PDF-1.4 not a photograph\n")

    def described_all(items):
        return [type(i).__name__ if isinstance(i, Exception) else
                (os.path.basename(i.path), i.frame, i.index, summary(i)) for i in items]

    expected = described_all(model.stream(str(folder), on_error="yield"))
    assert [e if isinstance(e, str) else e[:3] for e in expected] == [
        ("a.png", None, 0), ("b.jpg", None, 1), "VantraError", ("c.avi", 0, 3), ("c.avi", 1, 4)]
    with vantra.Model(demo_model(), workers=workers) as pool:
        assert described_all(pool.stream(str(folder), on_error="yield")) == expected
        assert described_all(pool([str(folder / "a.png"), str(photos / "c.avi")])) == \
            described_all(model([str(folder / "a.png"), str(photos / "c.avi")]))
        with pytest.raises(vantra.VantraError, match="PDF"):
            list(pool.stream(str(folder)))
        assert summary(pool(scene, "rgb")) == summary(model(scene, "rgb"))  # the pool is empty again
