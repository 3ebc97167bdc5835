#!/usr/bin/env python3
"""Writes a chain of file versions for the delta benchmark: version 0 is
random bytes, each later version the one before with scattered edits
(overwritten ranges, insertions and deletions).

usage: delta_gen.py FOLDER SIZE_MIB VERSIONS SEED
"""
import os
import random
import sys


def edit(data: bytes, rng: random.Random) -> bytes:
    pieces = []
    at = 0
    # About 40 edits spread over the whole file.
    spots = sorted(rng.randrange(len(data)) for _ in range(40))
    for spot in spots:
        if spot < at:
            continue
        pieces.append(data[at:spot])
        kind = rng.randrange(3)
        length = rng.randrange(1, 2000)
        if kind == 0:  # overwrite
            pieces.append(rng.randbytes(length))
            at = min(len(data), spot + length)
        elif kind == 1:  # insert
            pieces.append(rng.randbytes(length))
            at = spot
        else:  # delete
            at = min(len(data), spot + length)
    pieces.append(data[at:])
    return b"".join(pieces)


def main() -> None:
    folder, size_mib, versions, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    rng = random.Random(seed)
    data = b"".join(rng.randbytes(1 << 20) for _ in range(size_mib))
    for v in range(versions + 1):
        if v > 0:
            data = edit(data, rng)
        with open(os.path.join(folder, f"v{v}"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
