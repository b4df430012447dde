#!/usr/bin/env python3
"""Whole-library figures of the zanther tool: scan and convert of folders.

Generates a library of one-second files (8 kHz, 16-bit mono AIFF, 1 in 100
cut short) in folders of 100 each, warms the page cache with one untimed
scan, and times each workload as the best of three runs, its peak resident
memory from /usr/bin/time. The peers (a shell loop of soxi, one of sndfile-info, and
a python-soundfile loop) are timed on the first PEER_FILES files, since their
rate per file does not depend on the library's size.

usage: scan_bench.py ZANTHER [--files N] [--dir DIR] [--python PYTHON]
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time

RATE = 8000
PEER_FILES = 2000
CONVERT_FILES = int(os.environ.get("CONVERT_FILES", 10000))


def extended(rate):
    """An 80-bit extended number of an integer rate."""
    exponent = rate.bit_length() - 1
    return struct.pack('>HQ', 16383 + exponent, rate << (63 - exponent))


def aiff(frames_declared, frames_present):
    sound = bytes((i * 37) & 0xFF for i in range(2 * frames_present))
    comm = b'COMM' + struct.pack('>IhIh', 18, 1, frames_declared, 16) + extended(RATE)
    ssnd = b'SSND' + struct.pack('>III', 8 + 2 * frames_declared, 0, 0) + sound
    body = b'AIFF' + comm + ssnd
    return b'FORM' + struct.pack('>I', len(body)) + body


def aifc_sowt(frames):
    sound = bytes((i * 53) & 0xFF for i in range(2 * frames))
    fver = b'FVER' + struct.pack('>II', 4, 0xA2805140)
    comm = (b'COMM' + struct.pack('>IhIh', 24, 1, frames, 16) + extended(RATE) + b'sowt' + b'\x00\x00')
    ssnd = b'SSND' + struct.pack('>III', 8 + len(sound), 0, 0) + sound
    body = b'AIFC' + fver + comm + ssnd
    return b'FORM' + struct.pack('>I', len(body)) + body


def build(root, files, contents):
    """files files in folders of 100 below root; the folders' paths."""
    folders = []
    for i in range(files):
        if i % 100 == 0:
            folders.append(os.path.join(root, 'd%05d' % (i // 100)))
            os.makedirs(folders[-1], exist_ok=True)
        with open(os.path.join(folders[-1], 's%03d.aif' % (i % 100)), 'wb') as f:
            f.write(contents(i))
    return folders


def run(command, before=None):
    """Seconds and peak resident KiB (from /usr/bin/time) of the best of three
    runs; before() gives the arguments to add for each run, if any."""
    best = None
    with tempfile.NamedTemporaryFile('r') as peak:
        for _ in range(3):
            words = command + (before() if before else [])
            start = time.perf_counter()
            subprocess.run(['/usr/bin/time', '-f', '%M', '-o', peak.name] + words,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            seconds = time.perf_counter() - start
            peak.seek(0)
            kib = int(peak.read().split()[-1])
            if best is None or seconds < best[0]:
                best = (seconds, kib)
    return best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('zanther')
    parser.add_argument('--files', type=int, default=100000)
    parser.add_argument('--dir', default=None)
    parser.add_argument('--python', default='/usr/bin/python3', help='a python with soundfile')
    args = parser.parse_args()
    zanther = os.path.abspath(args.zanther)
    work = tempfile.mkdtemp(prefix='zanther-scan-bench-', dir=args.dir)
    try:
        library = os.path.join(work, 'library')
        one = aiff(RATE, RATE)
        cut = aiff(RATE, RATE // 3)
        folders = build(library, args.files, lambda i: cut if i % 100 == 99 else one)
        tenth = folders[:len(folders) // 10]
        subprocess.run([zanther, 'scan', library], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        rows = []

        def line(workload, files, figures, note=''):
            seconds, kib = figures
            rows.append((workload, files, seconds, files / seconds, kib, note))
            return files / seconds

        one_job = line('scan --jobs 1 --json', args.files, run([zanther, 'scan', '--jobs', '1', '--json', library]))
        eight = line('scan --jobs 8', args.files, run([zanther, 'scan', '--jobs', '8', library]))
        line('scan --jobs 8 --json', args.files, run([zanther, 'scan', '--jobs', '8', '--json', library]))
        peak_all = rows[-1][4]
        line('scan --jobs 8 --json, a tenth', args.files // 10,
             run([zanther, 'scan', '--jobs', '8', '--json'] + tenth))
        peak_tenth = rows[-1][4]

        peers = [os.path.join(folders[i // 100], 's%03d.aif' % (i % 100)) for i in range(min(PEER_FILES, args.files))]
        listing = os.path.join(work, 'peers.txt')
        with open(listing, 'w') as f:
            f.write('\n'.join(peers) + '\n')
        soxi = line('shell loop of soxi', len(peers),
                    run(['sh', '-c', 'while read f; do soxi "$f"; done < "$1"', 'sh', listing]))
        info = line('shell loop of sndfile-info', len(peers),
                    run(['sh', '-c', 'while read f; do sndfile-info "$f"; done < "$1"', 'sh', listing]))
        loop = ('import soundfile, sys\n'
                'for f in open(sys.argv[1]).read().split():\n'
                '    try:\n        soundfile.info(f)\n    except Exception as e:\n        print(f, e)\n')
        sf = line('python-soundfile loop (soundfile.info)', len(peers), run([args.python, '-c', loop, listing]))
        zan_peers = line('scan --jobs 1 of the same files', len(peers),
                         run([zanther, 'scan', '--jobs', '1'] + peers))

        source = os.path.join(work, 'aifc')
        build(source, CONVERT_FILES, lambda i: aifc_sowt(RATE))
        subprocess.run(['cp', '-r', source, os.path.join(work, 'warm')], check=True)
        outputs = []

        def fresh():
            """A new output folder name for each run (the last one's removed)."""
            if outputs:
                shutil.rmtree(outputs[-1], ignore_errors=True)
            outputs.append(os.path.join(work, 'out%d' % len(outputs)))
            return [outputs[-1]]

        convert = line('convert of AIFF-C (sowt) files, --jobs 8', CONVERT_FILES,
                       run([zanther, 'convert', '--jobs', '8', source], fresh))
        copy = line('cp -r of the same folder', CONVERT_FILES, run(['cp', '-r', source], fresh))

        print('%d files of %d bytes in %d folders, page cache warm\n' % (args.files, len(one), len(folders)))
        print('| workload | files | seconds | files/s | peak RSS (KiB) |')
        print('|---|---:|---:|---:|---:|')
        for workload, files, seconds, rate, kib, _ in rows:
            print('| %s | %d | %.3f | %.0f | %d |' % (workload, files, seconds, rate, kib))
        print()
        print('| goal | figure | met |')
        print('|---|---|---|')
        goals = [
            ('scan --jobs 1 --json >= 50,000 files/s', '%.0f files/s' % one_job, one_job >= 50000),
            ('scan --jobs 8 >= 0.8 x 8 x one job', '%.2f x one job' % (eight / one_job), eight >= 6.4 * one_job),
            ('>= 50 x a soxi loop', '%.2f x' % (zan_peers / soxi), zan_peers >= 50 * soxi),
            ('>= 50 x an sndfile-info loop', '%.2f x' % (zan_peers / info), zan_peers >= 50 * info),
            ('>= 2 x a python-soundfile loop', '%.2f x' % (zan_peers / sf), zan_peers >= 2 * sf),
            ('peak memory at N <= 1.1 x at N/10', '%.3f x' % (peak_all / peak_tenth), peak_all <= 1.1 * peak_tenth),
            ('convert, 8 jobs >= 0.7 x cp -r', '%.2f x' % (convert / copy), convert >= 0.7 * copy),
        ]
        for goal, figure, met in goals:
            print('| %s | %s | %s |' % (goal, figure, 'yes' if met else 'no'))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
