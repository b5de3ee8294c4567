#!/usr/bin/env python3
"""Writes a workbook with openpyxl, as another spreadsheet program would:
reads JSON from the file named first, a list of sheets, each a list of rows
of cells (text, number, or null for an empty cell), and saves the workbook
to the path named second."""
import json
import sys

import openpyxl


def main(src, path):
    with open(src, encoding="utf-8") as f:
        sheets = json.load(f)
    wb = openpyxl.Workbook()
    wb.remove(wb.active)
    for i, rows in enumerate(sheets):
        ws = wb.create_sheet(f"Sheet{i + 1}")
        for row in rows:
            ws.append(row)
    wb.save(path)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
