#!/usr/bin/python3
"""Writes fuzz seeds for fuzz/xls_fuzz.cpp: each corpus .xls file whole, and its workbook
stream alone (the harness takes non-compound input as the stream).

usage: fuzz/xls_seeds.py OUT_DIR [CORPUS_DIR]   (OUT_DIR outside the repository)
"""

import hashlib
import os
import sys

import olefile


def write_seeds(out, corpus):
    """Writes the seeds of every .xls file under `corpus` (any case of the suffix) into `out`
    and returns how many it wrote."""
    os.makedirs(out, exist_ok=True)
    count = 0
    for folder, _, names in os.walk(corpus):
        for name in names:
            if not name.lower().endswith(".xls"):
                continue
            with open(os.path.join(folder, name), "rb") as f:
                data = f.read()
            seeds = [data]
            try:
                ole = olefile.OleFileIO(data)
                for stream in ("Workbook", "Book"):
                    if ole.exists(stream):
                        seeds.append(ole.openstream(stream).read())
                        break
            except Exception:
                pass
            for seed in seeds:
                with open(os.path.join(out, hashlib.sha1(seed).hexdigest()), "wb") as f:
                    f.write(seed)
                count += 1
    return count


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")
    print(f"{write_seeds(out, corpus)} seeds in {out}")


if __name__ == "__main__":
    main()
