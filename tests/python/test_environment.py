"""The package in fresh interpreters: where it finds the library, the library's log switch,
and an install into a virtual environment running the README's example."""

import os
import re
import shutil
import subprocess

import pytest

from support import BUILD, LIBRARY, PACKAGE_SOURCE, REPO, demo_model, run_python

FROM_SOURCE = {"PYTHONPATH": PACKAGE_SOURCE, "LD_LIBRARY_PATH": None, "VANTRA_LOG": "quiet"}
REPORT = """
import vantra
try:
    print(vantra.library_path())
except vantra.VantraError as e:
    print("ERROR", e.code, e)
"""


# environment, pattern of what the process prints
SEARCHES = [
    pytest.param({"VANTRA_LIBRARY": LIBRARY}, "^%s$" % re.escape(LIBRARY), id="VANTRA_LIBRARY"),
    pytest.param({"VANTRA_LIBRARY": None, "PYTHONPATH": os.path.join(BUILD, "python")},
                 "^%s$" % re.escape(os.path.join(BUILD, "python", "vantra", "libvantra.so.7")),
                 id="the build tree's copy beside the package"),
    pytest.param({"VANTRA_LIBRARY": None, "LD_LIBRARY_PATH": BUILD},
                 "^%s$" % re.escape(os.path.realpath(LIBRARY)), id="the system's library path"),
    pytest.param({"VANTRA_LIBRARY": None},
                 r"^ERROR None libvantra could not be loaded; tried:\n"
                 r"  .*/python/vantra/libvantra\.so\.7 \(beside the package\): no such file\n"
                 r"  .*/python/vantra/libvantra\.so \(beside the package\): no such file\n"
                 r"  libvantra\.so\.7 \(the system's library path\): .*cannot open shared object file.*\n"
                 r"  libvantra\.so \(the system's library path\): .*\n"
                 r"Set VANTRA_LIBRARY", id="nowhere"),
    pytest.param({"VANTRA_LIBRARY": "/nonexistent/libvantra.so"},
                 r"^ERROR None libvantra could not be loaded; tried:\n"
                 r"  /nonexistent/libvantra\.so \(VANTRA_LIBRARY\): .*No such file.*\nSet",
                 id="VANTRA_LIBRARY wrong: nothing else tried"),
    pytest.param({"VANTRA_LIBRARY": os.path.join(BUILD, "host", "npu", "libvantra_hostnpu.so")},
                 r"libvantra_hostnpu\.so \(VANTRA_LIBRARY\): not libvantra .*vantra_get_abi_version",
                 id="another library"),
]


@pytest.mark.parametrize("environment, printed", SEARCHES)
def test_where_the_library_is_found(environment, printed, tmp_path):
    done = run_python(REPORT, {**FROM_SOURCE, **environment}, cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert re.search(printed, done.stdout.decode().strip(), re.S), done.stdout.decode()


def without_numbers(text):
    return re.sub(r"[0-9.]+", "#", text)


def test_library_lines_only_when_asked():
    # The library is loaded by the model: its load-time line follows the setting too; the
    # process's VANTRA_LOG is as it was afterwards.
    code = ("import os, numpy as np, vantra\n"
            "with vantra.Model(%r, verbose=os.environ['VERBOSE'] == '1') as model:\n"
            "    model(np.zeros((480, 640, 3), np.uint8))\n"
            "with vantra.Tracker():\n"
            "    pass\n"
            "print('VANTRA_LOG=%%r' %% os.environ.get('VANTRA_LOG'))\n" % demo_model())
    runs = {}
    for log in (None, "quiet", "stderr"):
        for verbose in ("0", "1"):
            done = run_python(code, {**FROM_SOURCE, "VANTRA_LIBRARY": LIBRARY, "VANTRA_LOG": log,
                                     "VERBOSE": verbose})
            assert done.returncode == 0, done.stderr
            out = done.stdout.decode()
            assert out.endswith("VANTRA_LOG=%r\n" % (log,))
            runs[log, verbose] = (out[:out.rindex("VANTRA_LOG=")], done.stderr.decode())
    # Lines off unless asked for: by verbose=True, or by VANTRA_LOG naming standard error.
    for quiet in ((None, "0"), ("quiet", "0")):
        assert runs[quiet] == ("", ""), quiet
    plain_out, plain_err = runs[None, "1"]
    assert "rknn_run\n" in plain_out and plain_err == ""
    over_quiet_out, over_quiet_err = runs["quiet", "1"]
    assert without_numbers(over_quiet_out) == without_numbers(plain_out) and over_quiet_err == ""
    for moved in (("stderr", "0"), ("stderr", "1")):
        moved_out, moved_err = runs[moved]
        assert moved_out == ""
        assert without_numbers(moved_err) == without_numbers(plain_out)


def readme_blocks(kind):
    text = open(os.path.join(REPO, "README.md")).read()
    python_section = text[text.index("\n## Python\n"):]
    python_section = python_section[:python_section.index("\n## ", 1)]
    return re.findall(r"```%s\n(.*?)```" % kind, python_section, re.S)


def test_install_into_a_virtual_environment_and_run_the_readme_example(tmp_path):
    # The README installs the build tree's package; pip builds in the folder it is given,
    # so from a copy of it (the library copied along).
    install = readme_blocks("sh")[0]
    assert "pip install --no-build-isolation build/python" in install
    source = tmp_path / "source"
    shutil.copytree(os.path.join(BUILD, "python"), source,
                    ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info"))
    env_dir = tmp_path / "env"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", "--without-pip",
                    str(env_dir)], check=True, timeout=120)
    python = str(env_dir / "bin" / "python")
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", "--no-index",
                    "--no-cache-dir", str(source)], check=True, timeout=300,
                   env=dict(os.environ, PIP_DISABLE_PIP_VERSION_CHECK="1"))

    # Run where the README runs it: beside the build with its demo files. The installed
    # package finds its own copy of the library, and says nothing of the library's own.
    work = tmp_path / "work"
    work.mkdir()
    os.symlink(BUILD, work / "build")
    plain = {"PYTHONPATH": None, "VANTRA_LIBRARY": None, "VANTRA_LOG": None,
             "LD_LIBRARY_PATH": None}
    done = run_python(readme_blocks("python")[0], plain, cwd=work, python=python)
    assert done.returncode == 0, done.stderr.decode()
    assert done.stderr == b""
    lines = done.stdout.decode().splitlines()
    assert lines[:3] == ["0 circle 0.9 (80.0, 80.0, 192.0, 192.0) (192, 192) (80, 80)",
                         "1 rectangle 0.85 (352.0, 64.0, 224.0, 160.0) (160, 224) (352, 64)",
                         "2 triangle 0.8 (320.0, 256.0, 288.0, 192.0) (189, 284) (322, 259)"]
    assert lines[3] == str([[80.0, 80.0, 272.0, 272.0], [352.0, 64.0, 576.0, 224.0],
                            [320.0, 256.0, 608.0, 448.0]])
    assert re.fullmatch(r"\[\d+, \d+, \d+\]", lines[4])
    assert re.fullmatch(r"[0-9.]+ ms", lines[5]) and len(lines) == 6
    assert (work / "overlay.png").stat().st_size > 0
    labels = (work / "demo-scene.txt").read_text().splitlines()
    assert [line.split()[0] for line in labels] == ["0", "1", "2"]

    where = run_python("import vantra; print(vantra.__file__); print(vantra.library_path())",
                       plain, cwd=work, python=python)
    package, library = where.stdout.decode().split()
    assert package.startswith(str(env_dir)) and library.startswith(str(env_dir))


def test_processor_level_switch(tmp_path):
    """VANTRA_CPU: every level gives the same objects and masks; a name that is unknown or
    not run here costs one line when the library loads and runs the portable kernels."""
    code = ("import hashlib, numpy as np, vantra\n"
            "from support import summary\n"
            "image = (np.arange(480 * 640 * 3) * 7 %% 251).astype(np.uint8).reshape(480, 640, 3)\n"
            "for layout in ('two-output', 'thirteen-output'):\n"
            "    with vantra.Model('%s/demo-%%s.vnpu' %% layout) as model:\n"
            "        print('RESULT', hashlib.sha256(repr(summary(model(image))).encode()).hexdigest())\n"
            % os.path.dirname(demo_model()))
    tests_dir = os.path.dirname(os.path.abspath(__file__))
    runs = {}
    for value in (None, "portable", "avx2", "neon", "sse9"):
        done = run_python(code, {**FROM_SOURCE, "VANTRA_LIBRARY": LIBRARY, "VANTRA_LOG": "stderr",
                                 "VANTRA_CPU": value, "PYTHONPATH": PACKAGE_SOURCE + ":" + tests_dir},
                          cwd=tmp_path)
        assert done.returncode == 0, done.stderr
        results = [l for l in done.stdout.decode().splitlines() if l.startswith("RESULT")]
        notices = [l for l in done.stderr.decode().splitlines() if l.startswith("VANTRA_CPU=")]
        runs[value] = results, notices
    assert len(runs[None][0]) == 2
    for value, (results, notices) in runs.items():
        assert results == runs[None][0], value
    assert runs[None][1] == [] and runs["portable"][1] == []
    assert runs["sse9"][1] == ["VANTRA_CPU=sse9: unknown level (portable, avx2 or neon); "
                               "using the portable kernels"]
    # Exactly one of the two vector levels runs on a 64-bit x86 or Arm machine.
    refused = [v for v in ("avx2", "neon") if runs[v][1]]
    assert len(refused) == 1 and runs[refused[0]][1] == [
        "VANTRA_CPU=%s: this processor does not run that level; using the portable kernels" % refused[0]]
