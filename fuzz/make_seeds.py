#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The AIFF files are byte-built here, chunk by chunk, or made by sox; each
target's seeds are those files behind the parameter bytes that the target
reads first (see the comment at the top of each <target>_fuzzer.cpp).
Run it from anywhere: python3 fuzz/make_seeds.py
"""
import math
import os
import shutil
import struct
import subprocess
import tempfile

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def extended(rate):
    """An integral rate as the ten bytes of an 80-bit extended number."""
    if rate == 0:
        return bytes(10)
    sign = 0x8000 if rate < 0 else 0
    rate = abs(int(rate))
    shift = rate.bit_length() - 1
    return struct.pack(">HQ", sign | (16383 + shift), rate << (63 - shift))


def chunk(ck_id, body, pad=True):
    data = ck_id + struct.pack(">I", len(body)) + body
    return data + b"\0" if pad and len(body) % 2 else data


def form(*chunks, form_type=b"AIFF"):
    body = form_type + b"".join(chunks)
    return b"FORM" + struct.pack(">I", len(body)) + body


def comm(channels, frames, wordlength, rate):
    return chunk(b"COMM", struct.pack(">hIh", channels, frames, wordlength) + extended(rate))


def ssnd(sound, offset=0):
    return chunk(b"SSND", struct.pack(">II", offset, 0) + bytes(offset) + sound)


def inst(base=60, detune=-10, low=0, high=127, gain=-6):
    return chunk(b"INST", struct.pack(">bbbbbbh", base, detune, low, high, 1, 127, gain) + bytes(12))


def mark(*markers):
    body = struct.pack(">H", len(markers))
    for ident, position, name in markers:
        entry = struct.pack(">hIB", ident, position, len(name)) + name
        body += entry + (b"\0" if len(entry) % 2 else b"")
    return chunk(b"MARK", body)


def appl(data, signature=b"Zntr"):
    return chunk(b"APPL", signature + data)


def sine(frames, channels, wordlength):
    """Big-endian PCM of a sine, one phase per channel, each sample
    left-justified in whole bytes (a 12-bit sample takes two)."""
    bits = wordlength if wordlength > 0 else 16
    width = (bits + 7) // 8
    full = (1 << (bits - 1)) - 1
    out = b""
    for i in range(frames):
        for c in range(max(channels, 1)):
            code = int(full * 0.8 * math.sin(2 * math.pi * (i + 5 * c) / 16)) << (8 * width - bits)
            out += (code & ((1 << (8 * width)) - 1)).to_bytes(width, "big")
    return out


def aiff(channels, frames, wordlength, rate=44100, *extra, sound=None):
    if sound is None:
        sound = sine(frames, channels, wordlength)
    return form(comm(channels, frames, wordlength, rate), *extra, ssnd(sound))


def with_rate(rate_bytes):
    """Mono 16-bit, 4 frames, with these ten bytes as its sample rate."""
    return form(comm(1, 4, 16, 0)[:-10] + rate_bytes, ssnd(sine(4, 1, 16)))


def sox_file(bits, channels, rate):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.aiff")
        subprocess.run(["sox", "-D", "-n", "-b", str(bits), "-r", str(rate), "-c", str(channels), path,
                        "synth", "0.005", "sine", "440"], check=True)
        with open(path, "rb") as f:
            data = bytearray(f.read())
    # sox stamps its COMT chunk with the time of writing; a fixed stamp keeps
    # the seeds the same from run to run.
    comt = data.find(b"COMT")
    if comt >= 0:
        data[comt + 10:comt + 14] = bytes(4)
    return bytes(data)


def aifc_comm(channels, frames, wordlength, rate, compression, name=b""):
    """An AIFF-C COMM: AIFF's fields, compressionType, a pstring name."""
    pstring = bytes([len(name)]) + name
    if len(pstring) % 2:
        pstring += b"\0"
    return chunk(b"COMM", struct.pack(">hIh", channels, frames, wordlength) + extended(rate) + compression + pstring)


def aifc(channels, frames, wordlength, compression, sound, name=b"", rate=44100):
    fver = chunk(b"FVER", struct.pack(">I", 0xA2805140))
    return form(fver, aifc_comm(channels, frames, wordlength, rate, compression, name), ssnd(sound),
                form_type=b"AIFC")


def little_endian(sound, width):
    """Each width-byte sample of big-endian sound with its bytes reversed."""
    return b"".join(sound[i:i + width][::-1] for i in range(0, len(sound), width))


def ffmpeg_file(codec, channels, rate):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.aif")
        subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=%d:duration=0.004" % rate, "-ac", str(channels),
                        "-c:a", codec, "-bitexact", "-f", "aiff", path], check=True)
        with open(path, "rb") as f:
            return f.read()


def sox_aifc_float(channels, rate):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "x.aifc")
        subprocess.run(["sox", "-D", "-n", "-t", "aifc", "-e", "floating-point", "-b", "32", "-r", str(rate),
                        "-c", str(channels), path, "synth", "0.004", "sine", "440"], check=True)
        with open(path, "rb") as f:
            return f.read()


def aifc_files():
    """AIFF-C files of every compression type the open-file reader decodes,
    their edges, and types it refuses."""
    floats = [0.5, -0.25, 1.0, -1.0, 0.0, -0.0, float("nan"), float("inf"), -float("inf"), 1e-40, 3.0, -7.5]
    codes = bytes(range(256))
    return {
        "aifc-none": aifc(2, 16, 16, b"NONE", sine(16, 2, 16), b"not compressed"),
        "aifc-twos": aifc(1, 16, 16, b"twos", sine(16, 1, 16)),
        "aifc-sowt-8": aifc(1, 16, 8, b"sowt", sine(16, 1, 8)),
        "aifc-sowt-16": aifc(2, 16, 16, b"sowt", little_endian(sine(16, 2, 16), 2)),
        "aifc-sowt-24": aifc(2, 8, 24, b"sowt", little_endian(sine(8, 2, 24), 3)),
        "aifc-sowt-32": aifc(1, 8, 32, b"sowt", little_endian(sine(8, 1, 32), 4)),
        "aifc-in24": aifc(1, 8, 24, b"in24", sine(8, 1, 24)),
        "aifc-42ni": aifc(2, 8, 24, b"42ni", little_endian(sine(8, 2, 24), 3)),
        "aifc-42n1": aifc(1, 8, 24, b"42n1", little_endian(sine(8, 1, 24), 3)),
        "aifc-in32": aifc(1, 8, 32, b"in32", sine(8, 1, 32)),
        "aifc-23ni": aifc(2, 4, 32, b"23ni", little_endian(sine(4, 2, 32), 4)),
        "aifc-fl32": aifc(2, 6, 32, b"fl32", struct.pack(">12f", *floats), b"32-bit floating point"),
        "aifc-FL32": aifc(1, 12, 32, b"FL32", struct.pack(">12f", *floats)),
        "aifc-fl64": aifc(1, 12, 64, b"fl64", struct.pack(">12d", *floats)),
        "aifc-FL64": aifc(2, 6, 64, b"FL64", struct.pack(">12d", *floats)),
        "aifc-raw": aifc(1, 256, 8, b"raw ", codes),
        "aifc-ulaw": aifc(1, 256, 16, b"ulaw", codes, b"\xb5law 2:1"),
        "aifc-ULAW": aifc(2, 128, 16, b"ULAW", codes),
        "aifc-alaw": aifc(1, 256, 16, b"alaw", codes),
        "aifc-ALAW": aifc(2, 128, 8, b"ALAW", codes),
        "aifc-ima4": aifc(1, 64, 16, b"ima4", bytes(34)),
        "aifc-short-comm": form(comm(1, 4, 16, 44100), ssnd(sine(4, 1, 16)), form_type=b"AIFC"),
        "aifc-torn-frame": aifc(2, 16, 24, b"sowt", little_endian(sine(16, 2, 24), 3)[:50]),
        "aifc-declares-more": aifc(1, 1000, 32, b"fl32", struct.pack(">4f", *floats[:4])),
        "pcm12-stereo": aiff(2, 8, 12),
        "pcm20-mono": aiff(1, 8, 20),
        "pcm1-mono": aiff(1, 8, 1),
        "six-channels": aiff(6, 4, 16),
        "sox-fl32": sox_aifc_float(2, 8000),
        "ffmpeg-sowt": ffmpeg_file("pcm_s16le", 2, 8000),
        "ffmpeg-fl64": ffmpeg_file("pcm_f64be", 1, 8000),
        "ffmpeg-alaw": ffmpeg_file("pcm_alaw", 1, 8000),
    }


def files():
    init_16_2 = aiff(2, 0, 16)  # what zanInitFile(path, 44100.0, 16, 2) writes
    return {
        "init-16-2": init_16_2,
        "pcm8-mono": aiff(1, 24, 8, 8000),
        "pcm16-stereo": aiff(2, 16, 16),
        "pcm24-mono": aiff(1, 16, 24, 48000),
        "pcm32-stereo": aiff(2, 8, 32, 96000),
        "pcm12-mono": aiff(1, 8, 12),
        "three-channels": aiff(3, 4, 16),
        "no-channels": aiff(0, 4, 16),
        "wordlength-0": aiff(1, 4, 0),
        "rate-half": form(comm(1, 4, 16, 0)[:-10] + struct.pack(">HQ", 16383 + 14, 22050 << 49 | 1 << 48),
                          ssnd(sine(4, 1, 16))),
        "rate-infinite": with_rate(b"\x7f\xff\x80" + bytes(7)),
        "rate-minus-infinite": with_rate(b"\xff\xff\x80" + bytes(7)),
        "rate-nan": with_rate(b"\x7f\xff\xc0" + bytes(7)),
        "rate-no-integer-bit": with_rate(b"\x7f\xff" + bytes(8)),
        "rate-beyond-32-bits": with_rate(struct.pack(">HQ", 16383 + 40, 1 << 63)),
        "rate-beyond-float": with_rate(struct.pack(">HQ", 16383 + 200, 1 << 63)),
        "frames-max": aiff(2, 0xFFFFFFFF, 16, 44100, sound=sine(4, 2, 16)),
        "channels-negative": aiff(-1, 4, 16, 44100, sound=sine(4, 1, 16)),
        "wordlength-negative": aiff(1, 4, -8, 44100, sound=sine(4, 1, 16)),
        "wordlength-33": aiff(1, 4, 33, 44100, sound=sine(4, 1, 32)),
        "instrument-markers": aiff(2, 8, 16, 44100, inst(),
                                   mark((1, 0, b"start"), (2, 7, b"loop end"))),
        "appdata": form(comm(1, 0, 16, 44100), ssnd(b""), appl(b"sampler settings: 0123456789")),
        "appdata-two": form(comm(1, 0, 16, 44100), appl(b"first"), ssnd(b""), appl(b"second!")),
        "appdata-foreign": form(comm(1, 0, 16, 44100), appl(b"other", b"abcd"), ssnd(b"")),
        "odd-unknown-chunk": aiff(1, 4, 16, 44100, chunk(b"NAME", b"odd")),
        "ssnd-offset": form(comm(1, 4, 16, 44100), ssnd(sine(4, 1, 16), offset=3)),
        "truncated": aiff(2, 64, 16)[:120],
        "declares-more": aiff(1, 1000, 16, 44100, sound=sine(10, 1, 16)),
        "aifc": form(comm(1, 4, 16, 44100), ssnd(sine(4, 1, 16)), form_type=b"AIFC"),
        "second-form-aifc": aiff(1, 4, 16) + form(comm(1, 4, 16, 44100), form_type=b"AIFC"),
        "bare-comm": comm(1, 4, 16, 44100) + ssnd(sine(4, 1, 16)),
        "empty-marks": aiff(1, 4, 16, 44100, *[chunk(b"MARK", b"\0\0")] * 40),
        "huge-chunk": aiff(1, 4, 16) + b"JUNK\x7f\xff\xff\xff",
        "empty": b"",
        "sox-16-stereo": sox_file(16, 2, 8000),
        "sox-8-mono": sox_file(8, 1, 8000),
        "sox-24-mono": sox_file(24, 1, 8000),
        "sox-32-stereo": sox_file(32, 2, 8000),
    }


def appendable():
    """Files laid out as zanInitFile writes them, with and without frames."""
    return {
        "init-8-1": aiff(1, 0, 8, 8000),
        "init-16-2": aiff(2, 0, 16),
        "init-24-2": aiff(2, 0, 24, 48000),
        "init-32-1": aiff(1, 0, 32, 96000),
        "frames-16-2": aiff(2, 6, 16),
        "frames-24-1": aiff(1, 5, 24),
        "rate-fraction": form(comm(2, 0, 16, 0)[:-10] + struct.pack(">HQ", 16383 + 14, 22050 << 49 | 1 << 48),
                              ssnd(b"")),
        "no-channels": aiff(0, 0, 16),
        "three-channels": aiff(3, 2, 8),
        "with-inst": aiff(1, 0, 16, 44100, inst()),
        "sox-16-stereo": sox_file(16, 2, 8000),
    }


def damaged():
    """Files a crash, a cut or a pipe writer left behind, and files whose
    damage the repair must refuse."""
    sound = sine(100, 2, 16)
    good = aiff(2, 100, 16)
    killed = form(comm(2, 0, 16, 44100), ssnd(b"")) + sound  # the header of 0 frames, then frames
    zeros = bytearray(good)
    for at in (4, 16, 22, 42):
        zeros[at:at + 4] = bytes(4)
    stale = bytearray(good)
    stale[42:46] = struct.pack(">I", 8 + 40 * 4)
    sowt = form(chunk(b"FVER", struct.pack(">I", 0xA2805140)),
                chunk(b"COMM", struct.pack(">hIh", 2, 0, 16) + extended(44100) + b"sowt\0\0"),
                ssnd(b""), form_type=b"AIFC") + sound[::-1] + b"\x01"
    odd = aiff(1, 101, 8)  # SSND of odd size, padded
    title = b"TIT2" + struct.pack(">I", 6) + b"\0\0" + b"\0Night"
    tag = b"ID3\x03\0\0" + bytes([0, 0, 0, 16]) + title
    tagged = form(comm(2, 100, 16, 44100), ssnd(sound), chunk(b"ID3 ", tag))
    # An edit that took the tag's chunk for sound: SSND reaches the file's
    # end, COMM counts its bytes as frames.
    taken = (tagged[:22] + struct.pack(">I", (len(tagged) - 54) // 4) + tagged[26:42] +
             struct.pack(">I", len(tagged) - 46) + tagged[46:])
    return {
        "good": good,
        "junk-behind-form": aifc(1, 15, 16, b"ulaw", bytes(range(0x50, 0x5F)), b"mu-law") + b"junk junk\n",
        "sound-like-a-chunk": form(comm(2, 0, 16, 44100), ssnd(b"")) + b"Zq#k" + struct.pack(">I", 16) + sound,
        "form-size-leaves-out-the-pad": odd[:4] + struct.pack(">I", len(odd) - 9) + odd[8:],
        "unpadded-last-chunk": odd[:4] + struct.pack(">I", len(odd) - 9) + odd[8:-1],
        "cut-copy": good[:54 + 50 * 4],
        "killed-before-close": killed,
        "every-size-zero": bytes(zeros),
        "stale-ssnd-size": bytes(stale),
        "torn-last-frame": killed + b"\x12\x34\x56",
        "form-size-past-the-end": good[:4] + struct.pack(">I", 99999) + good[8:],
        "sowt-left-by-a-crash": sowt,
        "chunks-after-ssnd": form(comm(2, 0, 16, 44100), ssnd(sound), appl(b"settings"), chunk(b"NAME", b"odd")),
        "odd-chunk-before-ssnd": form(comm(1, 0, 16, 44100), chunk(b"NAME", b"odd", pad=False), ssnd(sound)),
        "second-comm": form(comm(2, 0, 16, 44100), comm(1, 0, 8, 44100), ssnd(sound)),
        "trailing-bytes": good + appl(b"x")[:10] + b"\0\0\0",
        "wave": b"RIFF" + struct.pack("<I", 4) + b"WAVE",
        "ima4": form(chunk(b"COMM", struct.pack(">hIh", 1, 0, 4) + extended(44100) + b"ima4\0\0"),
                     ssnd(bytes(68)), form_type=b"AIFC"),
        "no-comm": form(ssnd(sound)),
        "sox-16-stereo": sox_file(16, 2, 8000),
        "id3-taken-into-sound": taken,
        "id3-tag-behind-a-killed-recording": killed + tag,
    }


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    shutil.rmtree(CORPUS, ignore_errors=True)
    for name, data in files().items():
        write("scan", name, data)
        # start 0, 32 frames, channel 1, 2 entries (7 - 2... taken modulo 8), no null entry
        write("read", name, struct.pack("<IhbBB", 0, 32, 1, 4, 0) + data)
        write("appdata", name, struct.pack("<Ih", 0, 40) + data)
    for name, data in list(files().items()) + list(aifc_files().items()):
        # start 0, 32 frames, 2 entries (4 - 2), no null entry, split after 5 frames
        write("open", name, struct.pack("<IhBBB", 0, 32, 4, 0, 5) + data)
    write("open", "six-channels-window", struct.pack("<IhBBB", 1, 3, 8, 0x02, 1) + aifc_files()["six-channels"])
    write("open", "fl32-window", struct.pack("<IhBBB", 3, 9, 3, 0, 2) + aifc_files()["aifc-fl32"])
    write("read", "pcm16-stereo-window", struct.pack("<IhbBB", 5, 7, 0, 3, 2) + files()["pcm16-stereo"])
    write("read", "frames-max-last-window", struct.pack("<IhbBB", 0xFFFFFFF0, 32, 0, 4, 0) + files()["frames-max"])
    write("read", "negative-count", struct.pack("<IhbBB", 0, -5, 0, 4, 0) + files()["pcm16-stereo"])
    write("appdata", "appdata-offset-beyond", struct.pack("<Ih", 0xFFFFFFF0, 40) + files()["appdata"])
    write("appdata", "negative-length", struct.pack("<Ih", 0, -3) + files()["appdata"])
    write("appdata", "appdata-window", struct.pack("<Ih", 7, 9) + files()["appdata"])
    for name, data in damaged().items():
        write("repair", name, data)
    for name, data in appendable().items():
        # 16 + 16 frames, 2 arrays (4 - 2), a sample seed
        write("append", name, struct.pack("<HBI", 32, 4, 0x5eed) + data)
    for word_choice in range(4):
        for channels in (0, 1):
            params = struct.pack("<fBBB", 44100.0 + 0.5 * word_choice, word_choice, channels, 2)
            params += bytes([3, 5]) + bytes([1, 6])  # appends of 3 and 5 frames; window 1 + 6
            samples = struct.pack("<16f", 0.5, -0.3, -1.0, 0.9999, 1.0, float("nan"), float("inf"),
                                  -2.0, 0.25, -0.125, 1e-9, 0.0, -0.0, 0.75, -0.75, 0.1)
            write("roundtrip", "w%d-c%d" % (word_choice, channels + 1), params + samples)
    # an instrument and 3 markers; forward loop 0-1, alternating loop 1-2
    markers = struct.pack("<hHB", 1, 0, 5) + struct.pack("<hHB", 2, 1, 0) + struct.pack("<hHB", 3, 2, 254)
    instrument = bytes([1 | 3 << 1, 1, 2, 0x10, 0x21]) + struct.pack("<6bh", 60, 5, 0, 127, 1, 127, -3)
    for name, data in files().items():
        write("instrument", name, instrument + markers + bytes(4 * 5) + data)
    write("instrument", "detune-refused", bytes([1 | 3 << 1, 1, 2, 0x10, 0x21]) +
          struct.pack("<6bh", 60, 51, 0, 127, 1, 127, 0) + markers + bytes(4 * 5) + files()["pcm16-stereo"])
    write("instrument", "markers-only", bytes([7 << 1, 0, 0, 0, 0]) + bytes(8) +
          b"".join(struct.pack("<hHB", i + 1, i, 255 if i == 6 else i) for i in range(7)) +
          files()["pcm16-stereo"])
    write("roundtrip", "bad-wordlength", struct.pack("<fBBB", 8000.0, 0x8C, 0, 0))
    for name, rate in (("infinite-rate", float("inf")), ("huge-rate", 3.0e38), ("negative-rate", -22050.5)):
        write("roundtrip", name, struct.pack("<fBBB", rate, 1, 0, 0) + bytes([4, 0, 4]) +
              struct.pack("<4f", 0.5, -0.5, 0.25, -0.25))
    write("roundtrip", "nan-rate", struct.pack("<fBBB", float("nan"), 1, 1, 0) + bytes([2, 0, 2]) +
          struct.pack("<4f", 0.5, -0.5, 0.25, -0.25))


if __name__ == "__main__":
    main()
