#!/usr/bin/env python3
"""Writes the hostile patch chains of merge_bench.sh into a folder.

chain_gen.py FOLDER product  -> basis, c0..c3: 4 patches of 90 commands, each
    copy of the previous patch's whole output, 65 MB of final content
chain_gen.py FOLDER reverse  -> basis (80,000 bytes), rev: 80,000 one-byte
    copies of the basis in descending order
chain_gen.py FOLDER long     -> basis, l0..l1999: each patch keeps the
    content before it and adds one byte
"""
import os
import sys


def copy(offset, length):
    def width(v):
        for size, index in ((1, 0), (2, 1), (4, 2), (8, 3)):
            if v < 256 ** size:
                return size, index
    so, io = width(offset)
    sl, il = width(length)
    return bytes([0x45 + 4 * io + il]) + offset.to_bytes(so, "big") + length.to_bytes(sl, "big")


MAGIC = bytes([0x72, 0x73, 0x02, 0x36])


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def main():
    folder, kind = sys.argv[1], sys.argv[2]
    if kind == "product":
        write(folder, "basis", b"")
        write(folder, "c0", MAGIC + b"".join(bytes([1, 65 + i % 26]) for i in range(90)) + b"\0")
        size = 90
        for k in range(1, 4):
            write(folder, "c%d" % k, MAGIC + copy(0, size) * 90 + b"\0")
            size *= 90
    elif kind == "reverse":
        n = 80000
        write(folder, "basis", bytes(i % 251 for i in range(n)))
        write(folder, "rev", MAGIC + b"".join(copy(n - 1 - i, 1) for i in range(n)) + b"\0")
    elif kind == "long":
        write(folder, "basis", b"basis")
        size = 5
        for k in range(2000):
            write(folder, "l%d" % k, MAGIC + copy(0, size) + bytes([1, 97 + k % 26]) + b"\0")
            size += 1
    else:
        sys.exit("unknown chain kind " + kind)


main()
