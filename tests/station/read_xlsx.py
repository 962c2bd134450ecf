# Prints a workbook as JSON, read by openpyxl: per sheet, its rows of
# [value, data type] cells (dates as ISO text, type "d").
import json
import sys

import openpyxl

book = openpyxl.load_workbook(sys.argv[1])
out = {}
for sheet in book.worksheets:
    rows = []
    for row in sheet.iter_rows():
        cells = []
        for c in row:
            v = c.value
            if hasattr(v, "isoformat"):
                v = v.isoformat(sep=" ")
            cells.append([v, c.data_type])
        rows.append(cells)
    out[sheet.title] = rows
print(json.dumps(out, ensure_ascii=False))
