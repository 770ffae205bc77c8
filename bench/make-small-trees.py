"""Writes OLD and NEW trees of COUNT small files under ROOT, spread over DIRS
folders, each new file one byte away from its old version: the shape of a
product where a patch changes many small files.

    python3 bench/make-small-trees.py ROOT COUNT DIRS
"""
import os
import random
import sys

root, count, dirs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(12)
for i in range(count):
    rel = "data/%02d/file%05d.bin" % (i % dirs, i)
    body = bytearray(random.randbytes(random.randint(1000, 6000)))
    for tree in ("old", "new"):
        path = os.path.join(root, tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(body)
        body[random.randrange(len(body))] ^= 0x5A
