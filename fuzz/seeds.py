#!/usr/bin/python3
"""Writes seed folders for the fuzz harnesses: OUT/xlsx (workbook files), OUT/sheet
(sheet XML after the harness's four control bytes: piece size, and how the member breaks
off), OUT/sst (shared-strings XML after the same), OUT/xls (workbook streams and files) and
OUT/grid (page grids as JSON text). The inputs that once found faults (fuzz/found/) are
copied in too.
Small workbooks made here are always written; the corpus's files are added when the corpus
is there (it is not part of the repository). Workbook and sheet seeds are cut to the
harnesses' input limit (MAX_LEN): a larger one is packed again with only the parts the reader
reads and its sheets cut after a row, so that a brief run gets through them all.

usage: fuzz/seeds.py OUT_DIR [CORPUS_DIR]   (OUT_DIR outside the repository)
"""

import hashlib
import io
import os
import re
import struct
import sys
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xls_seeds  # noqa: E402

MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_NS = "http://schemas.openxmlformats.org/package/2006/relationships"

# Sheet data of the made workbooks: the cell kinds and layouts the reader knows.
SHEETS = [
    '<dimension ref="A1:C3"/><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
    '<c r="C1" t="inlineStr"><is><t>期末余额</t></is></c></row>'
    '<row r="2"><c r="A2"><v>1001</v></c><c r="B2" s="1"><v>45292.75</v></c><c r="C2"><v>-12.5</v></c></row>'
    '<row r="3"><c r="A3" t="b"><v>1</v></c><c r="B3" t="e"><v>#N/A</v></c>'
    '<c r="C3" t="str"><f>A2*2</f><v>2002_x000D_</v></c></row></sheetData>',
    '<sheetData><row><c><v>1</v></c><c t="inlineStr"><is><r><t>a</t></r><r><t xml:space="preserve"> b</t></r>'
    '<rPh><t>x</t></rPh></is></c></row><row r="5"><c r="E5" t="d"><v>2024-01-01T00:00:00</v></c></row>'
    '<row r="3"><c r="B3"><v>3</v></c></row></sheetData>',
    '<sheetData><row r="2"><c r="B2" t="s"><v>1</v></c><c r="D2"><v>1E+300</v></c></row>'
    '<row r="4"><c r="C4" t="inlineStr"><is><t><![CDATA[<&>]]></t></is></c><!-- note --><c r="D4">'
    '<v>&#51;</v></c></row></sheetData>',
]
SHARED = ['<si><t>科目编号</t></si>', '<si><r><t>科目</t></r><r><t>名称</t></r></si>']

# Shared-string parts: plain items, and each of the forms the scanner leaves to expat.
SST_ITEMS = [
    '<si><t>plain</t></si><si><t xml:space="preserve"> 摘要 </t></si><si><t/></si><si/><si></si>',
    '<si><t>&lt;&amp;&gt;&quot;&apos;</t></si><si><t>&#x4E2D;&#25991;</t></si><si><t>a_x000D_b_x005F_x0041_</t></si>',
    '<si><r><rPr><b/><sz val="11"/><rFont val="宋体"/></rPr><t>rich</t></r><r><t> runs</t></r></si>'
    '<si><t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="1"/></si>',
    '<!-- note --><si><t><![CDATA[<x>]]></t></si><?pi x?><si><t>a\r\nb\rc</t></si>',
    '<si><r><t>ID_x</t></r><r><t>1234_ok</t></r></si><si><t>in</t><o:t xmlns:o="urn:other">out</o:t></si>'
    '<si><ext><t>hidden</t></ext><t>shown</t></si><si><r xmlns="urn:other"><t>no</t></r></si>',
]
SST_PARTS = [
    f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<sst xmlns="{MAIN_NS}" count="9" uniqueCount="9">'
    + "".join(SST_ITEMS) + '</sst>',
    f'<x:sst xmlns:x="{MAIN_NS}"><x:si><x:t>prefixed</x:t></x:si></x:sst>',
    '<sst xmlns="urn:other"><si><t>another namespace</t></si></sst>',
    '<sst xmlns="http://purl.oclc.org/ooxml/spreadsheetml/main"><si><t>strict</t></si></sst>',
    '<?xml version="1.0"?><!DOCTYPE sst [<!ENTITY e "x">]><sst><si><t>&e;</t></si></sst>',
    f'<sst xmlns="{MAIN_NS}"><si><t>unclosed</t></si>',
    '<sst><si><t>\x01</t></si><si><t>\xed\xa0\x80</t></si></sst>',
]


def workbook_xml(sheet_count, date1904):
    sheets = "".join(f'<sheet name="S{i + 1}" sheetId="{i + 1}" r:id="rId{i + 1}"/>' for i in range(sheet_count))
    pr = '<workbookPr date1904="1"/>' if date1904 else ""
    return f'<workbook xmlns="{MAIN_NS}" xmlns:r="{REL_NS}">{pr}<sheets>{sheets}</sheets></workbook>'


def make_xlsx(sheets, date1904=False):
    rels = "".join(
        f'<Relationship Id="rId{i + 1}" Type="{REL_NS}/worksheet" Target="worksheets/sheet{i + 1}.xml"/>'
        for i in range(len(sheets)))
    n = len(sheets)
    rels += (f'<Relationship Id="rId{n + 1}" Type="{REL_NS}/sharedStrings" Target="sharedStrings.xml"/>'
             f'<Relationship Id="rId{n + 2}" Type="{REL_NS}/styles" Target="styles.xml"/>')
    members = {
        "[Content_Types].xml": '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>',
        "_rels/.rels": f'<Relationships xmlns="{PKG_NS}"><Relationship Id="rId1" '
                       f'Type="{REL_NS}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": workbook_xml(n, date1904),
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG_NS}">{rels}</Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{MAIN_NS}">{"".join(SHARED)}</sst>',
        "xl/styles.xml": f'<styleSheet xmlns="{MAIN_NS}"><numFmts><numFmt numFmtId="164" formatCode="yyyy-mm-dd"/>'
                         '</numFmts><cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>'
                         '</styleSheet>',
    }
    for i, data in enumerate(sheets):
        members[f"xl/worksheets/sheet{i + 1}.xml"] = f'<worksheet xmlns="{MAIN_NS}">{data}</worksheet>'
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in members.items():
            z.writestr(name, text.encode("utf-8"))
    return out.getvalue()


def rec(record_id, body):
    return struct.pack("<HH", record_id, len(body)) + body


def text16(text):
    wide = any(ord(c) > 0xFF for c in text)
    return struct.pack("<HB", len(text), 1 if wide else 0) + text.encode("utf-16-le" if wide else "latin-1")


def bof(kind):
    return rec(0x0809, struct.pack("<HHHHII", 0x0600, kind, 0, 0, 0, 0))


def make_xls_stream(cells, date1904=False):
    """A BIFF8 workbook stream of one sheet: SST, an XF of a date format, then the cells."""
    globals_ = rec(0x0042, struct.pack("<H", 1200))
    if date1904:
        globals_ += rec(0x0022, struct.pack("<H", 1))
    globals_ += rec(0x041E, struct.pack("<H", 164) + text16("yyyy-mm-dd"))
    for fmt in (0, 164):
        globals_ += rec(0x00E0, struct.pack("<HH", 0, fmt) + bytes(16))
    strings = ["科目编号", "name"]
    globals_ += rec(0x00FC, struct.pack("<II", len(strings), len(strings)) + b"".join(text16(s) for s in strings))
    head = bof(0x0005) + globals_
    name = "Sheet1".encode("latin-1")
    offset = len(head) + 4 + 6 + 2 + len(name) + 4
    head += rec(0x0085, struct.pack("<IBB", offset, 0, 0) + struct.pack("<BB", len(name), 0) + name)
    return head + rec(0x000A, b"") + bof(0x0010) + cells + rec(0x000A, b"")


def xls_cells():
    cell = lambda r, c, xf=0: struct.pack("<HHH", r, c, xf)  # noqa: E731
    return (rec(0x00FD, cell(0, 0) + struct.pack("<I", 0)) + rec(0x00FD, cell(0, 1) + struct.pack("<I", 1)) +
            rec(0x0203, cell(1, 0) + struct.pack("<d", 1001)) + rec(0x0203, cell(1, 1, 1) + struct.pack("<d", 45292.5)) +
            rec(0x027E, cell(2, 0) + struct.pack("<I", (7 << 2) | 2)) +
            rec(0x00BD, cell(2, 1)[:4] + struct.pack("<HI", 0, (5 << 2) | 3) + struct.pack("<HI", 0, (9 << 2) | 2) +
                struct.pack("<H", 2)) +
            rec(0x0204, cell(3, 0) + text16("期初余额")) + rec(0x0205, cell(3, 1) + bytes([1, 0])) +
            rec(0x0205, cell(3, 2) + bytes([0x2A, 1])) +
            rec(0x0006, cell(4, 0) + bytes([0, 0, 0, 0, 0, 0, 0xFF, 0xFF]) + struct.pack("<HIH", 0, 0, 3) +
                bytes([0x1E]) + struct.pack("<H", 1)) + rec(0x0207, text16("公式结果")))


# Page grids: the common form, every escape, the number forms, cells holding arrays and objects.
GRIDS = [
    '[["记账时间","会计年","凭证编号","借方发生额"],["2024-01-05","2024","记-12",1234.5],["2024-01-06","2024","12.0",-0.25]]',
    '[[null,true,false,0,-0,-0.0,1e21,1E-7,18446744073709551615,-9223372036854775808,123456789012345678901234567890]]',
    '[["a\\"b\\\\c\\/\\b\\f\\n\\r\\t","\\u00e9\\u4e2d\\u0000","\\ud83d\\ude00","\\ud800","\\udc00"],[]]',
    '[[[1,[2,{"k":[3]}]],{"a":{"b":null}},[]],["x"]]',
    ' [ [ 1 , 2 ] ,\n[ "\t" ] ] ',
    '[["摘要：收到货款 €","emoji 😀",""]]',
]


# The -max_len the harnesses run with (fuzz/run_brief.sh).
MAX_LEN = 65536


def fit_dimension(xml):
    """The dimension's last row moved up to the last row kept, so that a cut sheet can still be
    read in pieces (a dimension far larger than its XML is not laid out)."""
    rows = re.findall(rb'<(?:\w+:)?row\b[^>]*?\sr="(\d+)"', xml)
    if not rows:
        return xml
    last = rows[-1]
    return re.sub(rb'(<(?:\w+:)?dimension\b[^>]*?\sref="[A-Z]+\d+:[A-Z]+)\d+"', lambda m: m.group(1) + last + b'"', xml, count=1)


def cut_sheet(xml, limit):
    """Sheet XML of at most `limit` bytes: the sheet data cut after the last whole row that
    fits (or the last cell of the first row) and closed again, what stands between the root
    and the sheet data dropped when it is long."""
    if len(xml) <= limit:
        return xml
    start = re.search(rb"<(\w+:)?sheetData[\s>/]", xml)
    if start is None:
        return xml[:limit]
    root = re.search(rb"<(\w+:)?worksheet\b[^>]*>", xml)
    if root and root.end() <= start.start() and start.start() - root.end() > limit // 4:
        xml = xml[:root.end()] + xml[start.start():]
        start = re.search(rb"<(\w+:)?sheetData[\s>/]", xml)
    prefix = start.group(1) or b""
    close = b"</" + prefix + b"sheetData></" + prefix + b"worksheet>"
    row_end, cell_end = b"</" + prefix + b"row>", b"</" + prefix + b"c>"
    end = xml.rfind(row_end, start.end(), limit - len(close))
    if end >= 0:
        return fit_dimension(xml[:end + len(row_end)] + close)
    end = xml.rfind(cell_end, start.end(), limit - len(close) - len(row_end))
    if end >= 0:
        return xml[:end + len(cell_end)] + row_end + close
    return xml[:limit]


def cut_text(text, limit):
    """At most `limit` bytes of XML character data, cut before a split reference or character."""
    text = text[:limit]
    if text.rfind(b"&") > text.rfind(b";"):
        text = text[:text.rfind(b"&")]
    while text and 0x80 <= text[-1] < 0xC0:
        text = text[:-1]
    if text and text[-1] >= 0xC0:
        text = text[:-1]
    return text


def cut_shared_strings(xml, limit):
    """(XML, item count) of the first items that fit in `limit` bytes (one item's text cut
    when even the first does not); (None, 0) when no item is found."""
    items = list(re.finditer(rb"<(\w+:)?si\b.*?</\1?si>", xml, re.S))
    if not items:
        return None, 0
    prefix = items[0].group(1) or b""
    head, tail = xml[:items[0].start()], b"</" + prefix + b"sst>"
    kept, size = [], len(head) + len(tail)
    for item in items:
        if size + len(item.group(0)) > limit:
            break
        kept.append(item.group(0))
        size += len(item.group(0))
    if not kept:
        text = re.sub(rb"<[^>]*>", b"", items[0].group(0))
        kept = [b"<" + prefix + b"si><" + prefix + b"t>" + cut_text(text, limit - size - 32) + b"</" + prefix + b"t></" +
                prefix + b"si>"]
    return head + b"".join(kept) + tail, len(kept)


def packed(members):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


# Parts the reader never opens.
UNREAD = ("docprops/", "xl/theme/", "xl/drawings/", "xl/charts/", "xl/printersettings/", "xl/calcchain", "customxml/",
          "xl/externallinks/", "xl/pivot", "xl/querytables/", "xl/tables/", "xl/comments", "xl/persons/",
          "xl/threadedcomments/", "xl/media/", "xl/embeddings/", "xl/activex/", "xl/ctrlprops/", "xl/vbaproject")


def cut_book(data, limit):
    """The workbook as it is when small enough; else packed again with only what the reader
    reads, its sheets and shared strings cut until the whole fits (shared-string numbers past
    the strings kept wrap round to them); None when it cannot be read as a ZIP archive."""
    if len(data) <= limit:
        return data
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            members = [(n, z.read(n)) for n in z.namelist()]
    except Exception:
        return None
    kept = [(n, d) for n, d in members if not n.lower().startswith(UNREAD)]
    budget = limit * 8
    while budget >= 256:
        strings = None  # items kept of a cut table
        cut = []
        for name, d in kept:
            if name.lower().endswith("sharedstrings.xml") and len(d) > budget:
                xml, count = cut_shared_strings(d, budget)
                if xml is not None:
                    d, strings = xml, count
            cut.append((name, d))
        for i, (name, d) in enumerate(cut):
            lower = name.lower()
            if lower.startswith("xl/worksheets/") and lower.endswith(".xml") and "/_rels/" not in lower:
                if strings:
                    d = re.sub(rb'(<(?:\w+:)?c\b[^>]*\bt="s"[^>]*>\s*<(?:\w+:)?v>)\s*(\d+)',
                               lambda m: m.group(1) + str(int(m.group(2)) % strings).encode(), d)
                cut[i] = (name, cut_sheet(d, budget))
        book = packed(cut)
        if len(book) <= limit:
            return book
        budget //= 2
    return None


CONTROL = 4


def control(i):
    """The control bytes of seed i: pieces of every size, a member broken off in half of them."""
    return bytes([i * 37 % 256, (i * 101 + 7) % 256, (i * 59 + 128) % 256, i * 13 % 256])


def write(folder, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, hashlib.sha1(data).hexdigest()), "wb") as f:
        f.write(data)


def sheet_members(data):
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return [z.read(n) for n in z.namelist() if n.lower().startswith("xl/worksheets/") and n.endswith(".xml")]
    except Exception:
        return []


def shared_members(data):
    try:
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            return [z.read(n) for n in z.namelist() if n.lower().endswith("sharedstrings.xml")]
    except Exception:
        return []


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    corpus = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..", "shared", "corpus")
    books = [make_xlsx(SHEETS), make_xlsx(SHEETS[1:], date1904=True)]
    if os.path.isdir(corpus):
        for folder, _, names in os.walk(corpus):
            for name in names:
                if name.lower().endswith((".xlsx", ".xlsm")):
                    with open(os.path.join(folder, name), "rb") as f:
                        books.append(f.read())
    counts = {"xlsx": 0, "sheet": 0, "sst": 0, "xls": 0, "grid": 0}
    for i, xml in enumerate(SST_PARTS):
        write(os.path.join(out, "sst"), control(i) + xml.encode("utf-8", "surrogateescape"))
        counts["sst"] += 1
    for grid in GRIDS:
        write(os.path.join(out, "grid"), grid.encode("utf-8"))
        counts["grid"] += 1
    for book in books:
        # The sheets whole before the book is cut: their rows make more sheet seeds.
        for i, strings in enumerate(shared_members(book)):
            xml, _ = cut_shared_strings(strings, MAX_LEN - CONTROL) if len(strings) > MAX_LEN - CONTROL else (strings, 0)
            if xml is not None:
                write(os.path.join(out, "sst"), control(counts["sst"]) + xml)
                counts["sst"] += 1
        for i, sheet in enumerate(sheet_members(book)):
            write(os.path.join(out, "sheet"), control(counts["sheet"]) + cut_sheet(sheet, MAX_LEN - CONTROL))
            counts["sheet"] += 1
        book = cut_book(book, MAX_LEN)
        if book is not None:
            write(os.path.join(out, "xlsx"), book)
            counts["xlsx"] += 1
    for stream in (make_xls_stream(xls_cells()), make_xls_stream(xls_cells(), date1904=True)):
        write(os.path.join(out, "xls"), stream)
        counts["xls"] += 1
    if os.path.isdir(corpus):
        counts["xls"] += xls_seeds.write_seeds(os.path.join(out, "xls"), corpus)
    found = os.path.join(os.path.dirname(os.path.abspath(__file__)), "found")
    for harness in sorted(os.listdir(found)) if os.path.isdir(found) else []:
        for name in sorted(os.listdir(os.path.join(found, harness))):
            with open(os.path.join(found, harness, name), "rb") as f:
                write(os.path.join(out, harness), f.read())
            counts[harness] += 1
    print("seeds: " + ", ".join(f"{n} {k}" for k, n in counts.items()) +
          ("" if os.path.isdir(corpus) else " (no corpus: made ones only)"))


if __name__ == "__main__":
    main()
