#!/usr/bin/python3
"""Makes a reproducible tree: FILES files of SIZE bytes spread over FOLDERS folders."""
import os
import random
import sys

root, files, folders, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rng = random.Random(20261215)
base_time = 1_700_000_000
paths = []
for d in range(folders):
    # a two-level layout: about sqrt(folders) top folders
    top = d % max(1, int(folders ** 0.5))
    paths.append(os.path.join(root, f"top{top:03d}", f"dir{d:05d}"))
for p in paths:
    os.makedirs(p, exist_ok=True)
for i in range(files):
    folder = paths[i % folders]
    name = os.path.join(folder, f"file{i:06d}.dat")
    with open(name, "wb") as f:
        f.write(rng.randbytes(size))
    t = base_time + rng.randrange(0, 86400 * 30)
    os.utime(name, (t, t))
