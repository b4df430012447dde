import os

import numpy as np
import pytest
import soundfile

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Every AIFF subtype python-soundfile writes that the library decodes, in
# mono, stereo and three channels.
SUBTYPES = ["PCM_S8", "PCM_U8", "PCM_16", "PCM_24", "PCM_32", "FLOAT", "DOUBLE", "ULAW", "ALAW"]


def signal(frames, channels, seed):
    """Noise over the full scale, with its extremes and silence."""
    rng = np.random.default_rng(seed)
    data = rng.uniform(-1.0, 1.0, (frames, channels))
    data[:4] = [[-1.0], [0.0], [0.99999], [-0.5]]
    return data


@pytest.fixture(scope="session")
def peer_files(tmp_path_factory):
    """(subtype, channels, path) of files written by python-soundfile."""
    folder = tmp_path_factory.mktemp("peer")
    files = []
    for index, subtype in enumerate(SUBTYPES):
        for channels in (1, 2, 3):
            path = str(folder / "{}-{}.aiff".format(subtype, channels))
            soundfile.write(path, signal(3001, channels, index * 10 + channels), 22050,
                            subtype=subtype, format="AIFF")
            files.append((subtype, channels, path))
    return files


@pytest.fixture
def stereo(tmp_path):
    path = str(tmp_path / "stereo.aiff")
    soundfile.write(path, signal(1000, 2, 7), 44100, subtype="PCM_16", format="AIFF")
    return path


def hostile_files():
    """The stored fuzz inputs: damaged and hostile files of every kind."""
    found = []
    for top in ("corpus", "regression"):
        base = os.path.join(REPOSITORY, "fuzz", top)
        for folder, _, names in os.walk(base):
            found.extend(os.path.join(folder, name) for name in sorted(names))
    return sorted(found)
