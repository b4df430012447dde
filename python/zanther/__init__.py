"""Read and write AIFF and AIFF-C files as numpy arrays.

Arrays are (frames, channels), 1-D for mono unless always_2d, as
python-soundfile gives them. The C library decodes every channel into a
row of a (channels, frames) array; the array returned is its transpose, so
nothing is copied for float32 and float64, which the library decodes
directly (float64 with every bit of a 32-bit sample and of a 64-bit float).
Integer dtypes are converted in blocks, with python-soundfile's values:
integer samples from their 32-bit words (every bit of a 32-bit sample kept),
as the sample at the top of the type; float samples from their doubles,
rounded to the nearest integer, as python-soundfile rounds them.
"""
import collections
import ctypes
import io
import os
import threading
import weakref

import numpy as np

from . import _library
from ._library import lib

__all__ = ["Error", "SoundFile", "Info", "read", "blocks", "info", "write", "check", "repair",
           "write_instrument", "Marker", "Loop", "Text", "Finding", "__libzanther_version__"]

__libzanther_version__ = lib.zanGetVersion().decode()

_MESSAGES = {
    -3: "not an AIFF file",
    -4: "cannot read the file",
    -5: "cannot write the file",
    -8: "word length not supported",
    -9: "channel count not supported",
    -10: "no sample frames (or no COMM chunk)",
    -11: "compression type not decoded",
    -12: "argument outside what the call accepts",
    -13: "the file is locked by a writer",
    -108: "out of memory",
}


class Error(RuntimeError):
    """A code of the C library (zanErr*) and its message."""

    def __init__(self, code, name=None):
        self.code = code
        message = _MESSAGES.get(code, "error")
        if name is not None:
            message = "{}: {}".format(name, message)
        super().__init__("{} (code {})".format(message, code))


Marker = collections.namedtuple("Marker", "id position name")
Loop = collections.namedtuple("Loop", "mode begin end")
Text = collections.namedtuple("Text", "kind text")
Finding = collections.namedtuple("Finding", "kind severity offset declared actual")

_PLAY_MODES = ("none", "forward", "forward-backward")
_NO_LOOP = Loop("none", 0, 0)
_AIFC = 0x41494643
_SUBTYPES = {"PCM_S8": 8, "PCM_16": 16, "PCM_24": 24, "PCM_32": 32}
_FLOAT_TYPES = {b"fl32", b"FL32", b"fl64", b"FL64"}
_DTYPES = {name: np.dtype(name) for name in ("float64", "float32", "int32", "int16")}
_BLOCK_FRAMES = 16384  # frames per conversion block: a float32 block stays in the cache
_NONE = 0x4E4F4E45
_first_byte = ctypes.c_char.from_buffer


def _name(file):
    return os.fsdecode(file) if isinstance(file, (str, os.PathLike)) else None


def _check(code, name=None):
    if code < 0:
        raise Error(code, name)
    return code


def _path(path):
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError("path must be a str or os.PathLike, not {}".format(type(path).__name__))
    return os.fsencode(path)


def _rows(array):
    """An array of pointers to the rows of a 2-D array whose rows are contiguous."""
    base = array.__array_interface__["data"][0]
    step = array.strides[0]
    return (ctypes.c_void_p * len(array))(*range(base, base + step * len(array), step)) \
        if step else (ctypes.c_void_p * len(array))(*[base] * len(array))


class Info:
    """The format and the instrument data of a file, as info() gives them."""

    def __init__(self, source):
        self.name = source.name
        self.samplerate = source.samplerate
        self.channels = source.channels
        self.frames = source.frames
        self.duration = source.duration
        self.format = source.format
        self.compression = source.compression
        self.wordlength = source.wordlength
        self.instrument = source.instrument
        self.markers = source.markers
        self.loops = source.loops
        self.texts = source.texts

    def __eq__(self, other):
        return isinstance(other, Info) and vars(self) == vars(other)

    def __repr__(self):
        return ("zanther.Info(samplerate={0.samplerate}, channels={0.channels}, frames={0.frames}, "
                "format={0.format!r}, compression={0.compression!r}, wordlength={0.wordlength})"
                .format(self))


class SoundFile:
    """An open AIFF or AIFF-C file: mode 'r' reads, 'w' and 'x' record.

    file: a path (str or os.PathLike), or, for reading, bytes, bytearray,
    memoryview (read in place, without a copy) or a binary file object,
    whose bytes from its position on are the file: an io.BytesIO is read from
    its value (the bytes it was made from, while unchanged), another seekable
    one as the library needs its bytes (through seek and readinto, or read),
    an unseekable one whole at once; each is left at its end at close(), as a
    read of the whole object leaves it.
    """

    def __init__(self, file, mode="r", samplerate=None, channels=None, subtype=None):
        self._handle = None
        self._memory = None
        self._source = None
        self._file_object = None
        self._pointers = None
        self._position = 0
        if mode not in ("r", "w", "x"):
            raise ValueError("mode must be 'r', 'w' or 'x', not {!r}".format(mode))
        self.mode = mode
        self.name = _name(file)
        if mode == "r":
            if samplerate is not None or channels is not None or subtype is not None:
                raise TypeError("samplerate, channels and subtype are for writing")
            self._open(file)
        else:
            self._create(file, mode, samplerate, channels, subtype or "PCM_16")

    def _open(self, file):
        result = ctypes.c_int32(0)
        if isinstance(file, (str, os.PathLike)):
            handle = lib.zanOpen(os.fsencode(file), ctypes.byref(result))
        elif isinstance(file, (bytes, bytearray, memoryview)):
            handle = self._open_memory(np.frombuffer(file, dtype=np.uint8), result)
        elif hasattr(file, "read"):
            if isinstance(file, io.TextIOBase) or not isinstance(file.read(0), bytes):
                raise TypeError("the file object must be opened in binary mode")
            self._file_object = file
            if isinstance(file, io.BytesIO):
                # Its bytes object: the one it was made from where it is unchanged, no copy.
                handle = self._open_memory(np.frombuffer(file.getvalue(), np.uint8)[file.tell():], result)
            elif _seekable(file):
                self._source = _Source(file)
                handle = lib.zanOpenSource(ctypes.byref(self._source.source), ctypes.byref(result))
                self._source.raise_failure(self.name)
            else:
                handle = self._open_memory(np.frombuffer(file.read(), dtype=np.uint8), result)
        else:
            raise TypeError("file must be a path, bytes-like or a binary file object, not {}"
                            .format(type(file).__name__))
        if not handle:
            raise Error(result.value, self.name)
        self._handle = handle
        found = _library.Format()
        lib.zanFileFormat(handle, ctypes.byref(found))
        self.samplerate = int(found.sampleRate) if found.sampleRate.is_integer() else found.sampleRate
        self.channels = found.channels
        self.frames = found.frames
        self.wordlength = found.wordlength
        compression = found.compression.to_bytes(4, "big")
        self._float = compression in _FLOAT_TYPES
        self.compression = compression.decode("latin-1")
        self.format = "AIFF-C" if found.formType == _AIFC else "AIFF"
        self._counts = found.instrument, found.markerCount, found.textCount

    def _open_memory(self, memory, result):
        # The handle reads these bytes in place: they live as long as it does.
        self._memory = memory
        return lib.zanOpenMemory(memory.ctypes.data if memory.size else 1, memory.size,
                                 ctypes.byref(result))

    def _create(self, file, mode, samplerate, channels, subtype):
        if samplerate is None or channels is None:
            raise TypeError("writing needs samplerate and channels")
        if subtype not in _SUBTYPES:
            raise ValueError("subtype must be one of {}, not {!r}".format(sorted(_SUBTYPES), subtype))
        path = _path(file)
        if mode == "x":
            os.close(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        result = ctypes.c_int32(0)
        handle = lib.zanCreate(path, float(samplerate), _SUBTYPES[subtype], int(channels),
                               ctypes.byref(result))
        if not handle:
            raise Error(result.value, self.name)
        self._handle = handle
        self.samplerate = samplerate
        self.channels = int(channels)
        self.frames = 0
        self.wordlength = _SUBTYPES[subtype]
        self.compression = "NONE"
        self.format = "AIFF"
        self._float = False
        self._counts = 0, 0, 0

    # --- the instrument data -------------------------------------------------

    @property
    def duration(self):
        return self.frames / self.samplerate if self.samplerate else 0.0

    @property
    def instrument(self):
        handle = self._live()
        if not self._counts[0]:
            return None
        values = _library.Instrument()
        lib.zanFileInstrument(handle, ctypes.byref(values))
        return {"root_key": values.rootKey, "detune": values.detune, "low_key": values.lowKey,
                "high_key": values.highKey, "low_velocity": values.lowVelocity,
                "high_velocity": values.highVelocity, "gain": values.gain}

    @property
    def markers(self):
        handle = self._live()
        if not self._counts[1]:
            return []
        marker = _library.Marker()
        found = []
        for index in range(self._counts[1]):
            _check(lib.zanFileMarker(handle, index, ctypes.byref(marker)))
            name = (marker.name or b"").decode("latin-1")
            found.append(Marker(marker.id, marker.position, name))
        return found

    @property
    def loops(self):
        handle = self._live()
        if not self._counts[0]:
            return {"sustain": _NO_LOOP, "release": _NO_LOOP}
        begin, end = ctypes.c_uint32(0), ctypes.c_uint32(0)
        loops = {}
        for index, key in enumerate(("sustain", "release")):
            mode = _check(lib.zanFileLoop(handle, index, ctypes.byref(begin), ctypes.byref(end)))
            loops[key] = Loop(_PLAY_MODES[mode], begin.value, end.value)
        return loops

    @property
    def texts(self):
        """The texts around the sound (NAME, AUTH, (c), ANNO, COMT, ID3) as
        Text(kind, text), in file order; kind is "name", "author",
        "copyright", "annotation", "comment" or "id3"."""
        handle = self._live()
        if not self._counts[2]:
            return []
        info = _library.TextInfo()
        found = []
        for index in range(self._counts[2]):
            length = _check(lib.zanFileText(handle, index, ctypes.byref(info), None, 0))
            text = ctypes.create_string_buffer(length + 1)
            _check(lib.zanFileText(handle, index, ctypes.byref(info), text, length + 1))
            found.append(Text(_TEXT_KINDS.get(info.kind, info.kind), text.value.decode("utf-8")))
        return found

    # --- reading -----------------------------------------------------------

    def _live(self):
        if self._handle is None:
            raise ValueError("I/O operation on closed file")
        return self._handle

    def seek(self, frames, whence=os.SEEK_SET):
        self._live()
        base = {os.SEEK_SET: 0, os.SEEK_CUR: self._position, os.SEEK_END: self.frames}[whence]
        position = base + frames
        if not 0 <= position <= self.frames:
            raise ValueError("seek to frame {} outside 0 .. {}".format(position, self.frames))
        self._position = position
        return position

    def tell(self):
        return self._position

    def read(self, frames=-1, dtype="float64", always_2d=False, fill_value=None, out=None):
        """Frames from the position on, as soundfile.SoundFile.read gives them."""
        self._reading()
        if out is None:
            dtype = _dtype(dtype)
            remaining = self.frames - self._position
            if frames < 0 or (frames > remaining and fill_value is None):
                frames = remaining
            out = _new_rows(self.channels, frames, dtype).T
            if self.channels == 1 and not always_2d:
                out = out[:, 0]
        else:
            _dtype(out.dtype)
            frames = len(out)
        done = self._read_into(out[:, None] if out.ndim == 1 else out)
        self._position += done
        if done < len(out):
            if fill_value is None:
                return out[:done]
            out[done:] = fill_value
        return out

    def _reading(self):
        self._live()
        if self.mode != "r":
            raise ValueError("the file is open for writing")

    def _read_into(self, out):
        """Reads len(out) frames at the position into out (frames, channels)."""
        if out.ndim != 2 or out.shape[1] != self.channels:
            raise ValueError("out must have {} channels".format(self.channels))
        frames = min(len(out), self.frames - self._position)
        if frames <= 0:
            return 0
        rows = out.T
        reader, decoded = self._reader(rows.dtype)
        if rows.dtype == decoded and rows.strides[1] == rows.itemsize:
            return self._read_block(rows[:, :frames], self._position, reader)
        block = np.empty((self.channels, min(frames, _BLOCK_FRAMES)), decoded)
        for done in range(0, frames, _BLOCK_FRAMES):
            part = block[:, :min(_BLOCK_FRAMES, frames - done)]
            self._read_block(part, self._position + done, reader)
            _convert(part, rows[:, done:done + part.shape[1]])
        return frames

    def _reader(self, dtype):
        """The C reader for a dtype and the dtype it decodes into: floats and
        doubles straight from the library; integers from the 32-bit words of
        integer samples, which keep every bit, or from the doubles of float
        samples."""
        if dtype == np.float32:
            return lib.zanReadFrames, dtype
        if dtype == np.float64 or self._float:
            return lib.zanReadFramesDouble, _DTYPES["float64"]
        return lib.zanReadFramesInt32, _DTYPES["int32"]

    def _read_block(self, rows, start, reader):
        """Reads rows (channels, frames) of the reader's type from frame start."""
        # A contiguous array's address through its buffer costs a third of
        # what numpy's interface dict costs, which counts in short windows.
        base = ctypes.addressof(_first_byte(rows)) if rows.flags.c_contiguous else rows.ctypes.data
        step = rows.strides[0]
        if self._pointers is None:
            self._pointers = (ctypes.c_void_p * self.channels)()
        pointers = self._pointers
        for channel in range(self.channels):
            pointers[channel] = base + channel * step
        code = reader(self._handle, pointers, start, rows.shape[1], self.channels)
        if self._source is not None:
            self._source.raise_failure(self.name)
        return _check(code, self.name)

    def blocks(self, blocksize=None, overlap=0, frames=-1, dtype="float64", always_2d=False,
               fill_value=None, out=None):
        """Blocks of frames from the position on, as soundfile.SoundFile.blocks gives them:
        each block begins with the last `overlap` frames of the one before."""
        self._reading()
        if out is None:
            if blocksize is None:
                raise TypeError("one of blocksize and out must be given")
            buffer = np.empty((self.channels, blocksize), _dtype(dtype)).T
            if self.channels == 1 and not always_2d:
                buffer = buffer[:, 0]
        else:
            if blocksize is not None:
                raise TypeError("only one of blocksize and out may be given")
            buffer, blocksize = out, len(out)
        if not 0 <= overlap < blocksize:
            raise ValueError("overlap must lie in 0 .. blocksize - 1")
        remaining = self.frames - self._position
        if frames < 0 or (frames > remaining and fill_value is None):
            frames = remaining
        kept = 0
        while frames > 0:
            wanted = min(blocksize - kept, frames)
            self.read(fill_value=fill_value, out=buffer[kept:kept + wanted])
            if fill_value is not None:
                buffer[kept + wanted:] = fill_value
                block = buffer
            else:
                block = buffer[:kept + wanted]
            yield block.copy() if out is None else block
            frames -= wanted
            if overlap:
                buffer[:overlap] = block[len(block) - overlap:len(block)].copy()
                kept = overlap

    # --- writing -----------------------------------------------------------

    def write(self, data):
        """Appends frames (frames, channels), or (frames,) for mono; the file is valid after."""
        handle = self._live()
        if self.mode == "r":
            raise ValueError("the file is open for reading")
        data = np.asarray(data)
        if data.ndim == 1:
            data = data.reshape(-1, 1)
        if data.ndim != 2 or data.shape[1] != self.channels:
            raise ValueError("data must have {} channels, shape {}".format(self.channels, data.shape))
        if data.dtype.kind in "iu":
            scale = float(2 ** (8 * data.dtype.itemsize - 1))
            rows = np.ascontiguousarray(data.T, np.float64) / scale
        elif data.dtype.kind == "f":
            rows = data.T
        else:
            raise TypeError("data must be of floats or integers, not {}".format(data.dtype))
        # The library clamps the samples in place: it gets a copy.
        rows = np.array(rows, np.float32, order="C")
        for start in range(0, rows.shape[1], _BLOCK_FRAMES * 4):
            part = rows[:, start:start + _BLOCK_FRAMES * 4]
            _check(lib.zanAppendFrames(handle, _rows(part), part.shape[1], self.channels),
                   self.name)
        self.frames += rows.shape[1]

    # --- closing -----------------------------------------------------------

    def close(self):
        if self._handle is not None:
            handle, self._handle = self._handle, None
            _check(lib.zanClose(handle), self.name)
            self._memory = self._source = None
            if self._file_object is not None:
                _leave_at_end(self._file_object)
                self._file_object = None

    @property
    def closed(self):
        return self._handle is None

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None) is not None:
            lib.zanClose(self._handle)

    def __len__(self):
        return self.frames

    def __repr__(self):
        return "zanther.SoundFile({!r}, mode={!r}, samplerate={}, channels={}, frames={})".format(
            self.name, self.mode, self.samplerate, self.channels, self.frames)


def _seekable(file):
    try:
        return file.seekable()
    except (AttributeError, OSError, ValueError):
        return False


class _Source:
    """The reads of a seekable binary file object, for zanOpenSource: at
    positions from where the object stood at open, one read at a time.

    A read that raises fails in the library (it answers zanErrCannotRead);
    the exception is kept and raised, as the cause of the Error, once the
    call returns."""

    def __init__(self, file):
        self.file = file
        self.failure = None
        self.lock = threading.Lock()
        self.start = file.tell()
        end = file.seek(0, os.SEEK_END)
        self.read = _library.SourceRead(self._read)
        self.source = _library.Source(None, self.read, max(end - self.start, 0))

    def _read(self, context, destination, position, length):
        try:
            target = (ctypes.c_char * length).from_address(destination)
            with self.lock:
                self.file.seek(self.start + position)
                if hasattr(self.file, "readinto"):
                    return self.file.readinto(target) or 0
                data = self.file.read(length)
            if len(data) > length:
                raise ValueError("read() gave more bytes than asked for")
            ctypes.memmove(target, data, len(data))
            return len(data)
        except BaseException as failure:  # noqa: B902 - nothing may cross into C
            self.failure = failure
            return -1

    def raise_failure(self, name):
        failure, self.failure = self.failure, None
        if failure is not None:
            raise Error(_library.CANNOT_READ, name) from failure


def _leave_at_end(file):
    """Where a read of the whole object would leave it."""
    try:
        file.seek(0, os.SEEK_END)
    except (AttributeError, OSError, ValueError):
        pass


# From this size on, malloc maps new pages for every array, which the kernel
# faults in and zeroes at its first writes: for a float64 array of a whole
# file that costs as much again as the read. So the memory of such an array
# comes back, once nothing refers to the array or any view of it, to be lent
# to a read of the same size (the last two kept; deque operations need no
# lock, which a finalizer could not wait for).
_KEPT_BYTES = 32 << 20
_kept = collections.deque(maxlen=2)


def _new_rows(channels, frames, dtype):
    """An uninitialised (channels, frames) array of dtype."""
    size = channels * frames * dtype.itemsize
    if size < _KEPT_BYTES:
        return np.empty((channels, frames), dtype)
    base = None
    for _ in range(len(_kept)):
        try:
            kept = _kept.popleft()
        except IndexError:
            break
        if kept.nbytes == size:
            base = kept
            break
        _kept.append(kept)
    if base is None:
        base = np.empty(size, np.uint8)
    # Every view of the array refers to lent; base goes back when lent goes.
    lent = (ctypes.c_char * size).from_address(base.ctypes.data)
    weakref.finalize(lent, _kept.append, base).atexit = False
    return np.frombuffer(lent, dtype).reshape(channels, frames)


def _dtype(dtype):
    known = _DTYPES.get(dtype) if isinstance(dtype, str) else None
    if known is not None:
        return known
    dtype = np.dtype(dtype)
    if dtype not in _DTYPES.values():
        raise ValueError("dtype must be one of {}, not {!r}".format(list(_DTYPES), dtype.name))
    return dtype


def _convert(block, rows):
    """Copies a block of decoded samples into rows: int32 words (the sample at
    the top of 32 bits) as they are or by their top 16 bits for int16, floats
    as they are or rounded to the nearest integer."""
    kind = rows.dtype
    if block.dtype == np.int32:
        if kind == np.int16:
            np.right_shift(block, 16, out=rows, casting="unsafe")
        else:
            rows[...] = block
        return
    if kind == block.dtype:
        rows[...] = block
        return
    info = np.iinfo(kind)
    values = np.rint(block)
    np.clip(values, info.min, info.max, out=values)
    rows[...] = values


def _prepare(sound, frames, start, stop):
    if stop is not None:
        if frames >= 0:
            raise TypeError("only one of frames and stop may be given")
    start, stop, _ = slice(start, stop).indices(sound.frames)
    if frames < 0:
        frames = max(stop - start, 0)
    sound.seek(start)
    return frames


def read(file, frames=-1, start=0, stop=None, dtype="float64", always_2d=False, fill_value=None,
         out=None):
    """(data, samplerate): frames of a file, as soundfile.read gives them."""
    with SoundFile(file) as sound:
        frames = _prepare(sound, frames, start, stop)
        data = sound.read(frames, dtype, always_2d, fill_value, out)
        return data, sound.samplerate


def blocks(file, blocksize=None, overlap=0, frames=-1, start=0, stop=None, dtype="float64",
           always_2d=False, fill_value=None, out=None):
    """Blocks of a file, as soundfile.blocks gives them."""
    with SoundFile(file) as sound:
        frames = _prepare(sound, frames, start, stop)
        yield from sound.blocks(blocksize, overlap, frames, dtype, always_2d, fill_value, out)


def info(file):
    """The format and instrument data of a file (an Info)."""
    with SoundFile(file) as sound:
        return Info(sound)


def write(file, data, samplerate, subtype="PCM_16"):
    """Writes data (frames, channels), or (frames,) for mono, as a new AIFF file."""
    data = np.asarray(data)
    channels = 1 if data.ndim == 1 else data.shape[1]
    with SoundFile(file, "w", samplerate, channels, subtype) as sound:
        sound.write(data)


_KINDS = {1: "not-aiff", 2: "compression", 3: "no-comm", 4: "no-ssnd", 5: "frames-missing",
          6: "frames-uncounted", 7: "comm-size", 8: "ssnd-size", 9: "form-size", 10: "torn-frame",
          11: "missing-pad", 12: "trailing-bytes", 13: "second-comm", 14: "second-ssnd",
          15: "loop-marker-missing", 16: "loop-reversed", 17: "marker-beyond-end",
          18: "sample-rate", 19: "missing-final-pad", 20: "form-size-pad", 21: "id3-in-sound"}
_SEVERITIES = ("note", "warning", "error")
_TEXT_KINDS = {1: "name", 2: "author", 3: "copyright", 4: "annotation", 5: "comment", 6: "id3"}


def check(path):
    """What is wrong with the file at path: a list of Finding, empty for a sound file."""
    encoded = _path(path)
    capacity = 16
    while True:
        findings = (_library.Finding * capacity)()
        count = _check(lib.zanCheckFile(encoded, findings, capacity), _name(path))
        if count <= capacity:
            break
        capacity = count
    return [Finding(_KINDS.get(f.kind, f.kind), _SEVERITIES[lib.zanFindingSeverity(f.kind)],
                    f.offset, f.declared, f.actual) for f in findings[:count]]


def repair(path):
    """Mends the header of the file at path: (changed, frames before, frames after)."""
    before, after = ctypes.c_uint32(0), ctypes.c_uint32(0)
    code = _check(lib.zanRepairFile(_path(path), ctypes.byref(before), ctypes.byref(after)),
                  _name(path))
    return code == 0, before.value, after.value


def _loop(loop):
    if loop is None:
        return _library.Loop(0, 0, 0)
    mode, begin, end = loop
    if mode not in _PLAY_MODES:
        raise ValueError("a loop's mode must be one of {}, not {!r}".format(_PLAY_MODES, mode))
    return _library.Loop(_PLAY_MODES.index(mode), begin, end)


def write_instrument(path, instrument=None, markers=(), sustain_loop=None, release_loop=None):
    """Replaces the instrument values (a dict as Info.instrument gives, or None for
    no INST chunk) and markers ((id, position, name) each) of the file at path.
    A loop is (mode, begin marker id, end marker id), mode 'none', 'forward' or
    'forward-backward'."""
    encoded = _path(path)
    values = None
    if instrument is not None:
        known = {"root_key", "detune", "low_key", "high_key", "low_velocity", "high_velocity",
                 "gain"}
        unknown = set(instrument) - known
        if unknown:
            raise TypeError("unknown instrument keys: {}".format(sorted(unknown)))
        get = {"root_key": 60, "detune": 0, "low_key": 0, "high_key": 127, "low_velocity": 1,
               "high_velocity": 127, "gain": 0}
        get.update(instrument)
        values = _library.Instrument(get["root_key"], get["detune"], get["low_key"],
                                     get["high_key"], get["low_velocity"], get["high_velocity"],
                                     get["gain"], _loop(sustain_loop), _loop(release_loop))
    elif sustain_loop is not None or release_loop is not None:
        raise ValueError("loops need instrument values")
    names = [(name or "").encode("latin-1") for _, _, name in markers]
    table = (_library.Marker * max(len(markers), 1))()
    for index, (marker, name) in enumerate(zip(markers, names)):
        table[index] = _library.Marker(marker[0], marker[1], name)
    _check(lib.zanWriteInstrument(encoded, ctypes.byref(values) if values is not None else None,
                                  table, len(markers)), _name(path))
