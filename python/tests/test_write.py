"""Writing, checking, repairing and instrument data, read back by python-soundfile."""
import io
import os
import shutil

import numpy as np
import pytest
import soundfile

import zanther
from conftest import hostile_files, signal

BITS = {"PCM_S8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}


def stored(data, bits):
    """The integer samples a write stores, shifted to the top of 32 bits: the
    floats clamped to -1 .. 0.9999, scaled and truncated toward zero."""
    floats = np.clip(np.float32(data), np.float32(-1.0), np.float32(0.9999))
    words = np.trunc(np.float64(floats * np.float32(2.0 ** (bits - 1))))
    return (words.astype(np.int64) << (32 - bits)).astype(np.int32)


@pytest.mark.parametrize("subtype", sorted(BITS))
@pytest.mark.parametrize("channels", [1, 2, 5])
def test_written_files_read_by_soundfile(tmp_path, subtype, channels):
    path = str(tmp_path / "written.aiff")
    data = signal(2000, channels, channels)
    data[5] = 1.5  # clamped
    zanther.write(path, data[:, 0] if channels == 1 else data, 48000, subtype)
    theirs, rate = soundfile.read(path, dtype="int32", always_2d=True)
    assert rate == 48000 and soundfile.info(path).subtype == subtype
    np.testing.assert_array_equal(theirs, stored(data, BITS[subtype]))


def test_recording_is_valid_after_every_write(tmp_path):
    path = str(tmp_path / "take.aiff")
    data = signal(4096, 2, 3)
    with zanther.SoundFile(path, "w", samplerate=44100, channels=2, subtype="PCM_24") as take:
        for start in range(0, 4096, 1000):
            take.write(data[start:start + 1000])
            assert take.frames == min(start + 1000, 4096)
            theirs = soundfile.read(path, dtype="int32")[0]
            np.testing.assert_array_equal(theirs, stored(data[:start + 1000], 24))
            with pytest.raises(zanther.Error) as busy:
                zanther.SoundFile(path, "w", samplerate=44100, channels=2)
            assert busy.value.code == -13
    assert take.closed
    assert zanther.info(path).frames == 4096


def test_integer_data_is_scaled_from_its_type(tmp_path):
    path = str(tmp_path / "ints.aiff")
    samples = np.array([-32768, -1, 0, 1, 12345, 32000], np.int16)
    zanther.write(path, samples, 8000)
    np.testing.assert_array_equal(soundfile.read(path, dtype="int16")[0], samples)
    written = np.array([[-2 ** 31, 2 ** 24]], np.int32)
    zanther.write(path, written, 8000, "PCM_32")
    np.testing.assert_array_equal(soundfile.read(path, dtype="int32")[0], written)


def test_exclusive_mode_and_wrong_data(tmp_path, stereo):
    with pytest.raises(FileExistsError):
        zanther.SoundFile(stereo, "x", samplerate=8000, channels=1)
    path = str(tmp_path / "new.aiff")
    with zanther.SoundFile(path, "x", samplerate=8000, channels=2) as take:
        with pytest.raises(ValueError):
            take.write(np.zeros((10, 3)))
        with pytest.raises(TypeError):
            take.write(np.array([["a", "b"]]))
        with pytest.raises(ValueError):
            take.read()
    with pytest.raises(TypeError):
        zanther.SoundFile(path, "w", samplerate=8000)


def test_check_and_repair_a_cut_recording(tmp_path):
    path = str(tmp_path / "cut.aiff")
    zanther.write(path, signal(1000, 2, 1), 44100)
    assert [f for f in zanther.check(path) if f.severity != "note"] == []
    assert zanther.repair(path) == (False, 1000, 1000)
    with open(path, "r+b") as stream:
        stream.truncate(54 + 4 * 600 + 3)
    findings = zanther.check(path)
    assert ("frames-missing", "error") in [(f.kind, f.severity) for f in findings]
    missing = next(f for f in findings if f.kind == "frames-missing")
    assert (missing.declared, missing.actual) == (1000, 600)
    assert zanther.repair(path) == (True, 1000, 600)
    assert [f.severity for f in zanther.check(path)].count("error") == 0
    assert soundfile.info(path).frames == 600
    with pytest.raises(TypeError):
        zanther.check(b"cut.aiff")


def test_instrument_data_round_trip(stereo):
    instrument = {"root_key": 48, "detune": -12, "low_key": 36, "high_key": 60,
                  "low_velocity": 10, "high_velocity": 120, "gain": -6}
    markers = [(1, 100, "start"), (2, 900, "end"), (3, 950, "")]
    zanther.write_instrument(stereo, instrument, markers, sustain_loop=("forward", 1, 2),
                             release_loop=("forward-backward", 2, 3))
    found = zanther.info(stereo)
    assert found.instrument == instrument
    assert found.markers == [zanther.Marker(*m) for m in markers]
    assert found.loops == {"sustain": ("forward", 100, 900), "release": ("forward-backward", 900, 950)}
    np.testing.assert_array_equal(zanther.read(stereo)[0], soundfile.read(stereo)[0])
    with pytest.raises(zanther.Error) as refused:
        zanther.write_instrument(stereo, markers=[(1, 5000, "beyond the end")])
    assert refused.value.code == -12
    with pytest.raises(ValueError):
        zanther.write_instrument(stereo, instrument, sustain_loop=("sideways", 1, 2))
    zanther.write_instrument(stereo)
    assert zanther.info(stereo).instrument is None and zanther.info(stereo).markers == []


def test_hostile_files_raise_or_read_under_every_call(tmp_path):
    files = hostile_files()
    assert len(files) > 100
    copy = str(tmp_path / "copy.aiff")
    for path in files:
        with open(path, "rb") as stream:
            raw = stream.read()
        for source in (path, raw, io.BytesIO(raw)):
            try:
                found = zanther.info(source)
                repr(found)
                for dtype in ("float64", "float32", "int32", "int16"):
                    zanther.read(source, dtype=dtype, frames=70000, fill_value=0)
                for block in zanther.blocks(source, blocksize=4096, overlap=1, frames=10000):
                    pass
            except zanther.Error:
                pass
        for call in (zanther.check, zanther.repair,
                     lambda p: zanther.write_instrument(p, {"root_key": 1}, [(1, 0, "m")])):
            shutil.copyfile(path, copy)
            try:
                call(copy)
            except zanther.Error:
                pass
