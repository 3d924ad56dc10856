#!/usr/bin/python3
"""Rewrites PERCENT % of the files below ROOT (every n-th, sorted) with new content and a newer time."""
import os
import sys
import time

root, percent = sys.argv[1], float(sys.argv[2])
names = []
for d, _, fs in os.walk(root):
    names.extend(os.path.join(d, f) for f in fs)
names.sort()
step = max(1, int(round(100 / percent)))
now = time.time() + 120
count = 0
for n in names[::step]:
    with open(n, "r+b") as f:
        f.write(b"changed!")
    os.utime(n, (now, now))
    count += 1
print(count)
