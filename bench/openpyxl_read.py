#!/usr/bin/python3
"""Times openpyxl reading a sheet in read-only mode, iterating every value: the reference
figure for bench_read on the same file.

    /usr/bin/python3 bench/openpyxl_read.py [workbook [sheet]]

Without arguments it reads /tmp/journal.xlsx (bench_generate journal 1000000 /tmp/journal.xlsx).
"""
import sys
import time

import openpyxl


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/tmp/journal.xlsx"
    start = time.perf_counter()
    book = openpyxl.load_workbook(path, read_only=True, data_only=True)
    sheet = book[sys.argv[2]] if len(sys.argv) > 2 else book.worksheets[0]
    cells = 0
    values = 0
    for row in sheet.iter_rows(values_only=True):
        cells += len(row)
        values += sum(1 for v in row if v is not None)
    seconds = time.perf_counter() - start
    book.close()
    print(f"{path} [{sheet.title}]: openpyxl read-only {seconds:.2f} s, {cells} cells ({values} with a value), "
          f"{cells / seconds:,.0f} cells/s")


if __name__ == "__main__":
    main()
