#!/usr/bin/env python3
"""Reads a workbook with openpyxl and prints what a spreadsheet user sees of
it as JSON: per sheet its title, direction, frozen cell, column widths and
styles, and every cell with its value, type and style."""
import json
import sys

import openpyxl


def main(path):
    wb = openpyxl.load_workbook(path)
    out = []
    for ws in wb.worksheets:
        cols = {}
        for letter, dim in ws.column_dimensions.items():
            cols[letter] = {"width": dim.width, "numFmt": dim.number_format}
        cells = {}
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                cells[c.coordinate] = {
                    "value": c.value,
                    "type": c.data_type,
                    "bold": bool(c.font.b),
                    "fill": c.fill.fgColor.rgb if c.fill.fill_type == "solid" else None,
                    "numFmt": c.number_format,
                    "wrap": bool(c.alignment.wrap_text),
                }
        out.append({
            "title": ws.title,
            "rtl": bool(ws.sheet_view.rightToLeft),
            "freeze": ws.freeze_panes,
            "rows": ws.max_row,
            "cols": cols,
            "cells": cells,
        })
    json.dump(out, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main(sys.argv[1])
