"""Reading against python-soundfile: the same files, every dtype, element for element."""
import io
import os
import pickle
import threading

import numpy as np
import pytest
import soundfile

import zanther

DTYPES = ["float64", "float32", "int32", "int16"]


@pytest.mark.parametrize("dtype", DTYPES)
def test_every_file_reads_as_soundfile_reads_it(peer_files, dtype):
    for subtype, channels, path in peer_files:
        expected = soundfile.read(path, dtype=dtype)[0]
        data, rate = zanther.read(path, dtype=dtype)
        assert rate == 22050
        assert data.dtype == np.dtype(dtype) and data.shape == expected.shape, path
        np.testing.assert_array_equal(data, expected, err_msg="{} as {}".format(path, dtype))


def test_every_source_reads_the_same(peer_files):
    subtype, channels, path = peer_files[4]
    expected = zanther.read(path)[0]
    with open(path, "rb") as stream:
        raw = stream.read()
    sources = [raw, bytearray(raw), memoryview(raw), io.BytesIO(raw), open(path, "rb"),
               __import__("pathlib").Path(path)]
    for source in sources:
        np.testing.assert_array_equal(zanther.read(source)[0], expected, err_msg=repr(source))
    sources[4].close()


class Unseekable(io.RawIOBase):
    """A pipe's reads: no seek."""

    def __init__(self, raw):
        self.stream = io.BytesIO(raw)

    def readable(self):
        return True

    def readinto(self, buffer):
        return self.stream.readinto(buffer)


class Failing(io.RawIOBase):
    """Reads that raise from the read numbered `first` on (0 the first)."""

    def __init__(self, raw, first):
        self.stream = io.BytesIO(raw)
        self.seek, self.tell = self.stream.seek, self.stream.tell
        self.first = first
        self.reads = 0

    def readable(self):
        return True

    def seekable(self):
        return True

    def readinto(self, buffer):
        self.reads += len(buffer) > 0
        if self.reads > self.first:
            raise OSError("the disk went away")
        return self.stream.readinto(buffer)


class ReadOnly:
    """A file object with read, seek and tell only."""

    def __init__(self, raw):
        self.stream = io.BytesIO(raw)
        self.read, self.seek, self.tell = self.stream.read, self.stream.seek, self.stream.tell

    def seekable(self):
        return True


def test_file_objects_read_from_their_position(stereo):
    expected, _ = zanther.read(stereo)
    with open(stereo, "rb") as stream:
        raw = stream.read()
    prefixed = io.BytesIO(b"junk" + raw + b"tail")
    prefixed.seek(4)
    np.testing.assert_array_equal(zanther.read(prefixed)[0], expected)
    assert prefixed.tell() == len(raw) + 8, "left at the end, as a whole read leaves it"
    for source in (Unseekable(raw), ReadOnly(raw)):
        np.testing.assert_array_equal(zanther.read(source)[0], expected, err_msg=repr(source))
    greedy = ReadOnly(raw)
    greedy.read = lambda length: raw  # more than asked for: a failed read, not an overrun
    with pytest.raises(zanther.Error) as raised:
        zanther.read(greedy)
    assert isinstance(raised.value.__cause__, ValueError)
    with open(stereo, "rb") as stream, zanther.SoundFile(stream) as sound:
        assert sound.frames == len(expected)
        sound.seek(500)
        np.testing.assert_array_equal(sound.read(10), expected[500:510])
        stream.seek(0)  # the caller's seeks do not move the reads
        np.testing.assert_array_equal(sound.read(10), expected[510:520])
    with pytest.raises(TypeError):
        zanther.read(io.StringIO("FORM"))


def test_a_raising_file_object_gives_an_error_with_its_exception(stereo):
    with open(stereo, "rb") as stream:
        raw = stream.read()
    with pytest.raises(zanther.Error) as raised:
        zanther.SoundFile(Failing(raw, 0))
    assert raised.value.code == -4 and isinstance(raised.value.__cause__, OSError)
    with zanther.SoundFile(Failing(raw, 1)) as sound:  # the open takes one read, the frames fail
        with pytest.raises(zanther.Error) as raised:
            sound.read()
        assert raised.value.code == -4 and isinstance(raised.value.__cause__, OSError)


def test_info_against_soundfile(peer_files):
    for subtype, channels, path in peer_files:
        ours, theirs = zanther.info(path), soundfile.info(path)
        assert (ours.samplerate, ours.channels, ours.frames) == \
            (theirs.samplerate, theirs.channels, theirs.frames)
        assert ours.duration == pytest.approx(theirs.duration)
        assert ours.format == ("AIFF" if subtype in ("PCM_S8", "PCM_16", "PCM_24", "PCM_32") else "AIFF-C")
        assert ours.instrument is None and ours.markers == []
        assert ours.loops["sustain"] == ("none", 0, 0)


@pytest.mark.parametrize("dtype", ["float64", "int16"])
@pytest.mark.parametrize("window", [
    dict(), dict(frames=10), dict(start=990), dict(start=-5), dict(start=10, stop=20),
    dict(start=995, frames=10), dict(start=995, frames=10, fill_value=0.5),
    dict(frames=2000, fill_value=-1), dict(start=2000), dict(always_2d=True, frames=3)])
def test_windows_shapes_and_fill_as_soundfile(stereo, tmp_path, dtype, window):
    mono = str(tmp_path / "mono.aiff")
    soundfile.write(mono, soundfile.read(stereo)[0][:, 0], 44100, subtype="PCM_24", format="AIFF")
    for path in (stereo, mono):
        ours = zanther.read(path, dtype=dtype, **window)[0]
        theirs = soundfile.read(path, dtype=dtype, **window)[0]
        assert ours.shape == theirs.shape, (path, window)
        np.testing.assert_array_equal(ours, theirs)


@pytest.mark.parametrize("dtype", ["float32", "float64", "int32"])
def test_out_is_filled_in_place(stereo, dtype):
    for out in (np.zeros((1200, 2), dtype), np.zeros((2, 1200), dtype).T):
        theirs = soundfile.read(stereo, dtype=dtype, out=np.zeros((1200, 2), dtype),
                                fill_value=3)[0]
        data = zanther.read(stereo, out=out, fill_value=3)[0]
        assert data is out
        np.testing.assert_array_equal(out, theirs)
        cut = zanther.read(stereo, out=out)[0]
        assert cut.shape == (1000, 2) and np.shares_memory(cut, out)


@pytest.mark.parametrize("options", [
    dict(blocksize=256), dict(blocksize=256, overlap=64), dict(blocksize=300, overlap=299),
    dict(blocksize=256, fill_value=0), dict(blocksize=256, overlap=100, fill_value=0.25),
    dict(blocksize=128, start=900), dict(blocksize=100, frames=250, overlap=10),
    dict(blocksize=64, always_2d=True, dtype="int16")])
def test_blocks_as_soundfile(stereo, tmp_path, options):
    mono = str(tmp_path / "mono.aiff")
    soundfile.write(mono, soundfile.read(stereo)[0][:, 1], 44100, subtype="PCM_16", format="AIFF")
    for path in (stereo, mono):
        ours = list(zanther.blocks(path, **options))
        theirs = list(soundfile.blocks(path, **options))
        assert [b.shape for b in ours] == [b.shape for b in theirs], (path, options)
        for a, b in zip(ours, theirs):
            np.testing.assert_array_equal(a, b)


def test_blocks_into_out(stereo):
    out = np.empty((256, 2), np.float32)
    expected = [block.copy() for block in
                soundfile.blocks(stereo, out=np.empty((256, 2), np.float32), overlap=16)]
    got = [block.copy() for block in zanther.blocks(stereo, out=out, overlap=16)]
    assert [b.shape for b in got] == [b.shape for b in expected]
    for a, b in zip(got, expected):
        np.testing.assert_array_equal(a, b)


def test_seek_tell_read_as_soundfile(stereo):
    with zanther.SoundFile(stereo) as ours, soundfile.SoundFile(stereo) as theirs:
        assert (ours.samplerate, ours.channels, ours.frames) == \
            (theirs.samplerate, theirs.channels, theirs.frames)
        for where, whence in [(100, 0), (50, 1), (-10, 2), (0, 2), (0, 0)]:
            assert ours.seek(where, whence) == theirs.seek(where, whence)
            np.testing.assert_array_equal(ours.read(37, dtype="float32"),
                                          theirs.read(37, dtype="float32"))
            assert ours.tell() == theirs.tell()
        with pytest.raises(ValueError):
            ours.seek(5000)
    with pytest.raises(ValueError):
        ours.read()


def test_threads_read_one_handle_and_one_buffer_at_once(peer_files):
    path = peer_files[7][2]
    with open(path, "rb") as stream:
        raw = stream.read()
    expected = zanther.read(raw, dtype="float32")[0]
    results = []

    def reader(sound):
        for _ in range(20):
            sound.seek(0)
            results.append(np.array_equal(sound.read(dtype="float32"), expected))
            results.append(np.array_equal(zanther.read(raw, dtype="float32")[0], expected))

    with zanther.SoundFile(path) as sound:
        threads = [threading.Thread(target=reader, args=(zanther.SoundFile(raw),))
                   for _ in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(results) == 320 and all(results)


def test_large_arrays_take_back_memory_only_that_nothing_holds(tmp_path):
    path = str(tmp_path / "long.aiff")
    frames = 2_200_000  # 35 MB of float64
    soundfile.write(path, np.random.default_rng(3).integers(-32768, 32767, (frames, 2), np.int16), 8000,
                    subtype="PCM_16", format="AIFF")
    expected = soundfile.read(path)[0]
    held = []

    def reader():
        for _ in range(3):
            held.append(zanther.read(path)[0])
            held.append(zanther.read(path)[0][:, 1])  # a view alone holds its memory too
    threads = [threading.Thread(target=reader) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for index, data in enumerate(held):
        for other in held[index + 1:]:
            assert not np.shares_memory(data, other)
    np.testing.assert_array_equal(held[0], expected)
    assert held[0].flags.writeable
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(held[0])), expected)
    del held[:]
    for _ in range(3):
        np.testing.assert_array_equal(zanther.read(path)[0], expected)
        np.testing.assert_array_equal(zanther.read(path)[0][::-1], expected[::-1])


@pytest.mark.parametrize("call", [
    lambda: zanther.read("/nonexistent/file.aiff"),
    lambda: zanther.read(b"RIFF\0\0\0\0WAVEfmt "),
    lambda: zanther.info(bytes(100)),
    lambda: zanther.check("/nonexistent/file.aiff"),
])
def test_library_codes_raise_error(call):
    with pytest.raises(zanther.Error) as raised:
        call()
    assert isinstance(raised.value, RuntimeError) and raised.value.code < 0
    assert "code {}".format(raised.value.code) in str(raised.value)


@pytest.mark.parametrize("call, error", [
    (lambda p: zanther.read(p, dtype="uint8"), ValueError),
    (lambda p: zanther.read(p, frames=4, stop=8), TypeError),
    (lambda p: zanther.read(12), TypeError),
    (lambda p: zanther.read(p, out=np.zeros((4, 3))), ValueError),
    (lambda p: list(zanther.blocks(p)), TypeError),
    (lambda p: list(zanther.blocks(p, blocksize=8, overlap=8)), ValueError),
    (lambda p: zanther.SoundFile(p, "a"), ValueError),
    (lambda p: zanther.SoundFile(p, "w", 44100, 2, "FLOAT"), ValueError),
])
def test_wrong_arguments_raise_as_numpy_does(stereo, call, error):
    with pytest.raises(error):
        call(stereo)


def test_texts_as_soundfile_writes_them(tmp_path):
    path = str(tmp_path / "texts.aiff")
    with soundfile.SoundFile(path, "w", 8000, 1, "PCM_16", format="AIFF") as peer:
        peer.title, peer.artist, peer.copyright, peer.comment = "Take one", "Ånne", "(c) 2026", "room mic"
        peer.write(np.zeros(100))
    texts = zanther.info(path).texts
    assert ("name", "Take one") in texts and ("author", "Ånne") in texts
    assert ("annotation", "room mic") in texts
    assert zanther.info(open(path, "rb").read()).texts == texts


def test_texts_that_are_not_utf8_read_as_mac_os_roman():
    def chunk(ckid, body):
        return ckid + len(body).to_bytes(4, "big") + body + b"\0" * (len(body) & 1)
    rate = bytes([0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0])  # 8000 Hz
    comm = chunk(b"COMM", (1).to_bytes(2, "big") + (0).to_bytes(4, "big") + (16).to_bytes(2, "big") + rate)
    body = b"AIFF" + comm + chunk(b"NAME", b"Caf\x8e") + chunk(b"SSND", bytes(8))
    data = b"FORM" + len(body).to_bytes(4, "big") + body
    assert zanther.info(data).texts == [zanther.Text("name", "Café")]
