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
