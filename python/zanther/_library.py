"""The C library, loaded from the package's own folder, and its signatures.

ctypes, not cffi: it comes with Python, needs no build step of its own, and
releases the GIL around every call into a CDLL, which is what lets threads
read at once. cffi's ABI mode would do the same at the cost of a dependency.
"""
import ctypes
import os

lib = ctypes.CDLL(os.path.join(os.path.dirname(os.path.abspath(__file__)), "libzanther.so"))

c_int32, c_uint32, c_int64 = ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64
handle = ctypes.c_void_p
result_p = ctypes.POINTER(c_int32)


class Marker(ctypes.Structure):
    _fields_ = [("id", ctypes.c_int16), ("position", c_uint32), ("name", ctypes.c_char_p)]


class Loop(ctypes.Structure):
    _fields_ = [("playMode", ctypes.c_int16), ("beginMarker", ctypes.c_int16),
                ("endMarker", ctypes.c_int16)]


class Instrument(ctypes.Structure):
    _fields_ = [("rootKey", ctypes.c_int8), ("detune", ctypes.c_int8), ("lowKey", ctypes.c_int8),
                ("highKey", ctypes.c_int8), ("lowVelocity", ctypes.c_int8),
                ("highVelocity", ctypes.c_int8), ("gain", ctypes.c_int16),
                ("sustainLoop", Loop), ("releaseLoop", Loop)]


class TextInfo(ctypes.Structure):
    _fields_ = [("kind", c_int32), ("chunk", c_int32), ("timestamp", c_uint32), ("marker", ctypes.c_int16),
                ("position", c_uint32), ("frame", ctypes.c_char * 5), ("macRoman", c_int32)]


class Format(ctypes.Structure):
    _fields_ = [("sampleRate", ctypes.c_double), ("frames", c_uint32), ("declaredFrames", c_uint32),
                ("compression", c_uint32), ("formType", c_uint32), ("channels", c_int32),
                ("wordlength", c_int32), ("markerCount", c_int32), ("textCount", c_int32),
                ("instrument", c_int32)]


SourceRead = ctypes.CFUNCTYPE(c_int64, ctypes.c_void_p, ctypes.c_void_p, c_int64, c_int64)


class Source(ctypes.Structure):
    _fields_ = [("context", ctypes.c_void_p), ("read", SourceRead), ("size", c_int64)]


CANNOT_READ = -4


class Finding(ctypes.Structure):
    _fields_ = [("kind", c_int32), ("offset", c_int64), ("declared", c_int64), ("actual", c_int64)]


def _declare(name, restype, *argtypes):
    function = getattr(lib, name)
    function.restype = restype
    function.argtypes = argtypes


_declare("zanOpen", handle, ctypes.c_char_p, result_p)
_declare("zanOpenMemory", handle, ctypes.c_void_p, ctypes.c_size_t, result_p)
_declare("zanOpenSource", handle, ctypes.POINTER(Source), result_p)
_declare("zanClose", c_int32, handle)
_declare("zanFileFormat", c_int32, handle, ctypes.POINTER(Format))
_declare("zanFileChannels", c_int32, handle)
_declare("zanFileWordlength", c_int32, handle)
_declare("zanFileSampleRate", ctypes.c_double, handle)
_declare("zanFileFrames", c_uint32, handle)
_declare("zanFileCompression", c_uint32, handle)
_declare("zanReadFrames", c_int32, handle, ctypes.c_void_p, c_uint32, c_int32, c_int32)
_declare("zanReadFramesInt32", c_int32, handle, ctypes.c_void_p, c_uint32, c_int32, c_int32)
_declare("zanReadFramesDouble", c_int32, handle, ctypes.c_void_p, c_uint32, c_int32, c_int32)
_declare("zanCreate", handle, ctypes.c_char_p, ctypes.c_double, c_int32, c_int32, result_p)
_declare("zanAppendFrames", c_int32, handle, ctypes.c_void_p, c_int32, c_int32)
_declare("zanFileInstrument", c_int32, handle, ctypes.POINTER(Instrument))
_declare("zanFileMarkerCount", c_int32, handle)
_declare("zanFileMarker", c_int32, handle, c_int32, ctypes.POINTER(Marker))
_declare("zanFileLoop", c_int32, handle, c_int32, ctypes.POINTER(c_uint32), ctypes.POINTER(c_uint32))
_declare("zanFileTextCount", c_int32, handle)
_declare("zanFileText", c_int32, handle, c_int32, ctypes.POINTER(TextInfo), ctypes.c_char_p, c_int32)
_declare("zanWriteInstrument", c_int32, ctypes.c_char_p, ctypes.POINTER(Instrument),
         ctypes.POINTER(Marker), c_int32)
_declare("zanCheckFile", c_int32, ctypes.c_char_p, ctypes.POINTER(Finding), c_int32)
_declare("zanFindingSeverity", c_int32, c_int32)
_declare("zanRepairFile", c_int32, ctypes.c_char_p, ctypes.POINTER(c_uint32), ctypes.POINTER(c_uint32))
_declare("zanGetVersion", ctypes.c_char_p)
