"""Times the Python package against python-soundfile on the same files, in one run.

Run with the package installed (see python/ in README.md), e.g.
    out/python/venv/bin/python -P bench/python_bench.py
Every line is the median of repeated calls (wall clock), zanther's and
soundfile's taking turns; the goal column judges zanther's line. Before timing, both must give the same arrays.
"""
import ctypes
import io
import os
import statistics
import tempfile
import threading
import time

import numpy as np
import soundfile

import zanther
from zanther._library import lib

RATE, SECONDS = 44100, 60


def median_times(repeats, *calls):
    """The median time of each call, the calls taking turns, so that a change
    in the machine's load falls on each alike."""
    times = [[] for _ in calls]
    for _ in range(repeats):
        for call, spent in zip(calls, times):
            start = time.perf_counter()
            call()
            spent.append(time.perf_counter() - start)
    return [statistics.median(spent) for spent in times]


def library_alone(path, frames, dtype=np.float32, reader=lib.zanReadFrames):
    """The C library's own read: open, every channel into arrays made once, close."""
    rows = np.empty((2, frames), dtype)
    pointers = (ctypes.c_void_p * 2)(rows[0].ctypes.data, rows[1].ctypes.data)
    encoded = os.fsencode(path)

    def read():
        handle = lib.zanOpen(encoded, None)
        reader(handle, pointers, 0, frames, 2)
        lib.zanClose(handle)
    read.rows = rows  # the arrays live as long as the pointers to them
    return read


def threads_ratio(read, layout, threads, reads):
    """Reads per second of `threads` threads, each reading the file's bytes
    `reads` times into an array of its own (out=, as a worker that keeps its
    array does), over those of one thread doing the same; and the time of
    one round of `threads` reads at once, in ms."""
    def work():
        out = layout()
        for _ in range(reads):
            read(out)

    def run(count):
        pool = [threading.Thread(target=work) for _ in range(count)]
        start = time.perf_counter()
        for thread in pool:
            thread.start()
        for thread in pool:
            thread.join()
        return time.perf_counter() - start

    one = statistics.median(run(1) for _ in range(3))
    many = statistics.median(run(threads) for _ in range(3))
    return threads * one / many, many / reads * 1e3


def windows(opener, starts, **options):
    def read():
        with opener() as sound:
            for start in starts:
                sound.seek(start)
                sound.read(512, dtype="float32")
    return read


def main():
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "stereo16.aiff")
    rng = np.random.default_rng(1)
    soundfile.write(path, rng.uniform(-1, 1, (RATE * SECONDS, 2)), RATE, subtype="PCM_16",
                    format="AIFF")
    with open(path, "rb") as stream:
        raw = stream.read()
    for dtype in ("float32", "float64"):
        assert np.array_equal(zanther.read(path, dtype=dtype)[0], soundfile.read(path, dtype=dtype)[0])
    frames = RATE * SECONDS
    starts = rng.integers(0, frames - 512, 10000)

    rows = []

    def line(workload, ours, theirs, goal, reference=None):
        ratio = ours / theirs
        rows.append((workload, ours, theirs, ratio, goal, reference))

    alone, ours32, theirs32 = median_times(21, library_alone(path, frames),
                                           lambda: zanther.read(path, dtype="float32"),
                                           lambda: soundfile.read(path, dtype="float32"))
    line("whole file, float32", ours32, theirs32, "<= 0.5 x, <= 1.1 x C",
         "C library alone {:.2f} ms: {:.2f} x".format(alone * 1e3, ours32 / alone))
    # soundfile's new float64 array is larger than malloc reuses: its pages
    # are faulted in and zeroed by every read. The package takes back the
    # memory of its array before, which nothing holds any more.
    alone64, ours64, theirs64 = median_times(21, library_alone(path, frames, np.float64, lib.zanReadFramesDouble),
                                             lambda: zanther.read(path), lambda: soundfile.read(path))
    line("whole file, float64", ours64, theirs64, "<= 0.4 x",
         "C library alone, into arrays made once, {:.2f} ms".format(alone64 * 1e3))
    line("info", *median_times(201, lambda: zanther.info(path), lambda: soundfile.info(path)), "<= 0.33 x")
    line("10,000 windows of 512 frames (seek + read)",
         *median_times(5, windows(lambda: zanther.SoundFile(path), starts),
                       windows(lambda: soundfile.SoundFile(path), starts)), "<= 0.5 x")
    # Each reads into the layout it fills without a copy: zanther rows of
    # channels, soundfile interleaved frames.
    ours_ratio = threads_ratio(lambda out: zanther.read(raw, out=out),
                               lambda: np.empty((2, frames), np.float32).T, 8, 20)
    theirs_ratio = threads_ratio(lambda out: soundfile.read(io.BytesIO(raw), out=out),
                                 lambda: np.empty((frames, 2), np.float32), 8, 20)
    # What the machine's memory allows such a read: numpy passing the same
    # bytes into the same arrays, which takes the GIL for none of it.
    words = np.frombuffer(raw[len(raw) % 2:], np.int16)

    def through_numpy(out):
        np.multiply(words[:len(out)], np.float32(2 ** -15), out=out[:, 0])
        np.multiply(words[-len(out):], np.float32(2 ** -15), out=out[:, 1])
    memory_ratio = threads_ratio(through_numpy, lambda: np.empty((2, frames), np.float32).T, 8, 20)

    print("| workload | zanther | soundfile | zanther / soundfile | goal |")
    print("|---|---|---|---|---|")
    for workload, ours, theirs, ratio, goal, reference in rows:
        note = " ({})".format(reference) if reference else ""
        print("| {} | {:.3f} ms | {:.3f} ms | {:.2f}{} | {} |".format(
            workload, ours * 1e3, theirs * 1e3, ratio, note, goal))
    # With the ratio, how long 8 reads at once take.
    print("| reads from bytes, 8 threads vs 1 (reads per second) | {0[0]:.2f} x ({0[1]:.2f} ms) | "
          "{1[0]:.2f} x ({1[1]:.2f} ms) | | >= 6 x |".format(ours_ratio, theirs_ratio))
    print("| the same bytes through numpy (the memory's own ratio) | {0[0]:.2f} x ({0[1]:.2f} ms) | | | |"
          .format(memory_ratio))
    os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
