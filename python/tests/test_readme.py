"""README.md's Python block, run as a newcomer runs it: in a fresh folder
standing in for $HOME, from a copy of the sources, the package built with
its library by pip from there; what it prints must be what README.md shows."""
import os
import shutil
import subprocess

from conftest import REPOSITORY


def block(name):
    """The fenced block after the line "<!-- README test: NAME -->"."""
    with open(os.path.join(REPOSITORY, "README.md"), encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    start = lines.index("<!-- README test: {} -->".format(name)) + 1
    assert lines[start].startswith("```")
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith("```"))
    return "\n".join(lines[start + 1:end]) + "\n"


def test_python_block_runs_and_prints_what_the_readme_shows(tmp_path):
    sources = tmp_path / "src"
    shutil.copytree(REPOSITORY, sources, ignore=shutil.ignore_patterns(
        ".git", "out", "build*", "__pycache__", "*.egg-info"))
    environment = dict(os.environ, HOME=str(tmp_path))
    environment.pop("ZANTHER_LIBRARY", None)
    environment.pop("VIRTUAL_ENV", None)
    run = subprocess.run(["bash", "-euo", "pipefail", "-c", block("python")], cwd=str(sources),
                         env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         universal_newlines=True)
    assert run.returncode == 0, run.stderr[-4000:]
    printed = [line for line in run.stdout.split("\n") if line]
    assert printed[-5:] == block("python output").strip().split("\n")


def test_wheel_carries_the_library(tmp_path):
    import sys
    import zipfile

    import zanther
    library = os.path.join(os.path.dirname(zanther.__file__), "libzanther.so")
    shutil.copytree(os.path.join(REPOSITORY, "python"), tmp_path / "python",
                    ignore=shutil.ignore_patterns("build", "__pycache__", "*.egg-info"))
    run = subprocess.run([sys.executable, "-m", "pip", "wheel", "--no-index", "--no-build-isolation",
                          "--no-deps", "-w", str(tmp_path / "dist"), str(tmp_path / "python")],
                         env=dict(os.environ, ZANTHER_LIBRARY=library),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
    assert run.returncode == 0, run.stdout[-4000:]
    wheel, = os.listdir(str(tmp_path / "dist"))
    assert wheel.startswith("zanther-2.1.0-py3-none-linux_") and wheel.endswith(".whl")
    with zipfile.ZipFile(str(tmp_path / "dist" / wheel)) as archive:
        assert "zanther/libzanther.so" in archive.namelist()
