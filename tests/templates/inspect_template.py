"""Facts about one template package, read by independent readers, printed as JSON.

    /usr/bin/python3 inspect_template.py <package> [<expected formulas json>]

openpyxl (keeping the VBA project) reads the sheets, zipfile and regular expressions the package
parts, olefile the VBA project's compound file; the VBA decompression and decryption below follow
the published file format. The optional second argument maps sheet name -> column letter ->
row-5 formula; every formula row of that column is then compared with the row-5 formula moved by
openpyxl's own translator.
"""
import io
import json
import re
import struct
import sys
import zipfile

import olefile
import openpyxl
from openpyxl.formula.translate import Translator


def decompress(data):
    if not data or data[0] != 1:
        raise ValueError('no container signature')
    out = bytearray()
    pos = 1
    while pos < len(data):
        header = struct.unpack_from('<H', data, pos)[0]
        pos += 2
        if (header >> 12) & 7 != 3:
            raise ValueError('chunk signature')
        end = pos - 2 + (header & 0x0FFF) + 3
        start = len(out)
        if not header & 0x8000:
            out += data[pos:pos + 4096]
            pos += 4096
            continue
        while pos < end:
            flags = data[pos]
            pos += 1
            for bit in range(8):
                if pos >= end:
                    break
                if not (flags >> bit) & 1:
                    out.append(data[pos])
                    pos += 1
                    continue
                token = struct.unpack_from('<H', data, pos)[0]
                pos += 2
                bits = max((len(out) - start - 1).bit_length(), 4)
                length = (token & (0xFFFF >> bits)) + 3
                offset = (token >> (16 - bits)) + 1
                for _ in range(length):
                    out.append(out[-offset])
    return bytes(out)


def decrypt(hex_text, project_id):
    d = bytes.fromhex(hex_text)
    seed, version_enc, key_enc = d[0], d[1], d[2]
    plain1, enc1, enc2 = seed ^ key_enc, key_enc, version_enc
    out = []
    for b in d[3:]:
        p = b ^ ((enc2 + plain1) & 0xFF)
        enc2, enc1, plain1 = enc1, b, p
        out.append(p)
    ignored = (seed & 6) // 2
    length = struct.unpack('<I', bytes(out[ignored:ignored + 4]))[0]
    return {
        'version': seed ^ version_enc,
        'key_matches_id': (seed ^ key_enc) == sum(project_id.encode()) & 0xFF,
        'data': bytes(out[ignored + 4:]).hex(),
        'length_ok': length == len(out) - ignored - 4,
    }


def dir_records(data):
    records = []
    pos = 0
    while pos < len(data):
        rid, size = struct.unpack_from('<HI', data, pos)
        pos += 6
        if rid == 0x0009:  # PROJECTVERSION: the size field is a Reserved 4, then 6 bytes
            size = 6
        records.append((rid, data[pos:pos + size]))
        pos += size
    return records


def vba_facts(blob):
    ole = olefile.OleFileIO(io.BytesIO(blob))
    facts = {'streams': ['/'.join(p) for p in ole.listdir()]}
    facts['vba_project_stream'] = ole.openstream('VBA/_VBA_PROJECT').read().hex()
    project = ole.openstream('PROJECT').read().decode('ascii')
    facts['project'] = project
    project_id = re.search(r'^ID="(\{[^"]*\})"', project, re.M).group(1)
    facts['protection'] = {k: decrypt(re.search(k + r'="([0-9A-F]+)"', project).group(1), project_id)
                           for k in ('CMG', 'DPB', 'GC')}
    records = dir_records(decompress(ole.openstream('VBA/dir').read()))
    modules = []
    current = None
    for rid, data in records:
        if rid == 0x0019:
            current = {'name': data.decode('ascii')}
        elif rid == 0x001A:
            current['stream'] = data.decode('ascii')
        elif rid == 0x0031:
            current['offset'] = struct.unpack('<I', data)[0]
        elif rid in (0x0021, 0x0022):
            current['type'] = 'standard' if rid == 0x0021 else 'document'
        elif rid == 0x002B:
            stream = ole.openstream('VBA/' + current['stream']).read()
            current['source'] = decompress(stream[current['offset']:]).decode('ascii')
            modules.append(current)
    facts['modules'] = modules
    facts['module_count_record'] = [struct.unpack('<H', d)[0] for r, d in records if r == 0x000F]
    facts['code_page'] = [struct.unpack('<H', d)[0] for r, d in records if r == 0x0003]
    return facts


def package_facts(z):
    names = [i.filename for i in z.infolist()]
    types = z.read('[Content_Types].xml').decode()
    rels = z.read('xl/_rels/workbook.xml.rels').decode()
    workbook = z.read('xl/workbook.xml').decode()
    overrides = re.findall(r'<Override\b[^>]*>', types)
    relationships = re.findall(r'<Relationship\b[^>]*>', rels)
    calc_pr = re.search(r'<calcPr\b[^>]*>', workbook)
    return {
        'members': names,
        'all_deflated': all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist()),
        'overrides': {re.search(r'PartName="([^"]*)"', o).group(1): re.search(r'ContentType="([^"]*)"', o).group(1)
                      for o in overrides},
        'override_forms_ok': all(re.fullmatch(r'<Override PartName="[^"]*"[^<>]*/>', o) for o in overrides)
        and '</Override>' not in types,
        'main_type_count': types.count('application/vnd.ms-excel.template.macroEnabled.main+xml'),
        'defaults': re.findall(r'<Default Extension="([^"]*)"', types),
        'relationships': [{'id': re.search(r'Id="([^"]*)"', r).group(1),
                           'type': re.search(r'Type="([^"]*)"', r).group(1).rsplit('/', 1)[-1],
                           'target': re.search(r'Target="([^"]*)"', r).group(1)} for r in relationships],
        'relationship_forms_ok': all(r.endswith('/>') for r in relationships) and '</Relationship>' not in rels,
        'sheet_elements': re.findall(r'<sheet [^>]*>', workbook),
        'calc_pr': calc_pr.group(0) if calc_pr else None,
        'defined_names': [{'name': n, 'local': int(l) if l else None, 'text': t} for n, l, t in
                          re.findall(r'<definedName name="([^"]*)"(?: localSheetId="(\d+)")?[^>]*>([^<]*)</definedName>',
                                     workbook)],
        'active_tab': re.search(r'activeTab="(\d+)"', workbook).group(1) if 'activeTab=' in workbook else None,
        'calc_chain_cells': len(re.findall(r'<c r=', z.read('xl/calcChain.xml').decode()))
        if 'xl/calcChain.xml' in names else None,
        'core': z.read('docProps/core.xml').decode(),
    }


def stored_row5_formulas(z, wb):
    """Row-5 formula texts as the sheet XML stores them (entities kept), by sheet and column."""
    rels = z.read('xl/_rels/workbook.xml.rels').decode()
    workbook = z.read('xl/workbook.xml').decode()
    out = {}
    for name, rid in re.findall(r'<sheet name="([^"]*)"[^>]*r:id="([^"]*)"', workbook):
        target = re.search(r'Id="' + rid + r'"[^>]*Target="([^"]*)"', rels).group(1)
        xml = z.read('xl/' + target).decode()
        out[name] = {col: text for col, text in re.findall(r'<c r="([A-Z]+)5"[^>]*><f[^>]*>([^<]*)</f>', xml)}
    return out


def shared_formula_faults(z, workbook_rels_target):
    """Shared formulas whose master range does not cover exactly the cells that use them."""
    from openpyxl.utils.cell import range_boundaries, coordinate_from_string, column_index_from_string
    xml = z.read('xl/' + workbook_rels_target).decode()
    masters, users = {}, {}
    for ref, attrs in re.findall(r'<c r="([A-Z]+\d+)"[^>]*><f t="shared"([^>]*)>', xml):
        si = re.search(r'si="(\d+)"', attrs).group(1)
        users.setdefault(si, []).append(ref)
        m = re.search(r'ref="([^"]*)"', attrs)
        if m:
            masters[si] = m.group(1)
    faults = []
    for si, refs in users.items():
        if si not in masters:
            faults.append('si %s has no master' % si)
            continue
        c1, r1, c2, r2 = range_boundaries(masters[si])
        cells = set()
        for ref in refs:
            col, row = coordinate_from_string(ref)
            cells.add((column_index_from_string(col), row))
        covered = {(c, r) for c in range(c1, c2 + 1) for r in range(r1, r2 + 1)}
        if cells != covered:
            faults.append('si %s: range %s, %d cells use it' % (si, masters[si], len(cells)))
    return faults


def sheet_facts(ws, expected):
    max_row = ws.max_row  # before any look-up, which would create cells
    values = sum(1 for row in ws.iter_rows(values_only=True) for v in row if v is not None)
    headers = list(next(ws.iter_rows(min_row=4, max_row=4, values_only=True), ())) if max_row >= 4 else []
    while headers and headers[-1] is None:
        headers.pop()
    formulas = {}
    for col in ws.iter_cols(min_row=5, max_row=ws.max_row):
        for cell in col:
            if isinstance(cell.value, str) and cell.value.startswith('='):
                f = formulas.setdefault(cell.column_letter, {'first': cell.row, 'first_formula': cell.value[1:],
                                                             'count': 0, 'moved_ok': True})
                f['last'] = cell.row
                f['last_formula'] = cell.value[1:]
                f['count'] += 1
                want = expected.get(cell.column_letter)
                if want is not None:
                    moved = Translator('=' + want, origin=cell.column_letter + '5').translate_formula(cell.coordinate)
                    if moved != cell.value:
                        f['moved_ok'] = False
    p = ws.protection
    return {
        'state': ws.sheet_state,
        'headers': headers,
        'formulas': formulas,
        'max_row': max_row,
        'values': values,
        'autofilter': ws.auto_filter.ref,
        'protection': {'sheet': bool(p.sheet), 'password': bool(p.password),
                       # True means the action is protected, as in the sheetProtection attributes
                       'formatCells': bool(p.formatCells), 'formatColumns': bool(p.formatColumns),
                       'formatRows': bool(p.formatRows), 'insertColumns': bool(p.insertColumns),
                       'insertRows': bool(p.insertRows), 'insertHyperlinks': bool(p.insertHyperlinks),
                       'deleteColumns': bool(p.deleteColumns), 'deleteRows': bool(p.deleteRows),
                       'sort': bool(p.sort), 'autoFilter': bool(p.autoFilter), 'pivotTables': bool(p.pivotTables)},
        'comments': sorted(c.coordinate for row in ws.iter_rows(min_row=4, max_row=4) for c in row if c.comment),
        'code_name': ws.sheet_properties.codeName,
        'hyperlinks': [c.hyperlink.target for row in ws.iter_rows() for c in row if c.hyperlink],
        'tab_color': ws.sheet_properties.tabColor.rgb if ws.sheet_properties.tabColor else None,
    }


def main():
    path = sys.argv[1]
    expected = json.loads(open(sys.argv[2], encoding='utf-8').read()) if len(sys.argv) > 2 else {}
    with open(path, 'rb') as f:
        blob = f.read()
    z = zipfile.ZipFile(io.BytesIO(blob))
    wb = openpyxl.load_workbook(io.BytesIO(blob), keep_vba=True)
    facts = {
        'package': package_facts(z),
        'sheet_order': wb.sheetnames,
        'active': wb.active.title,
        'workbook_code_name': wb.code_name,
        'sheets': {ws.title: sheet_facts(ws, expected.get(ws.title, {})) for ws in wb.worksheets},
        'vba': vba_facts(z.read('xl/vbaProject.bin')),
        'stored_row5': stored_row5_formulas(z, wb),
        'shared_faults': [f for target in re.findall(r'Target="(worksheets/[^"]*)"',
                                                     z.read('xl/_rels/workbook.xml.rels').decode())
                          for f in shared_formula_faults(z, target)],
        'shared_count': sum(z.read('xl/' + t).decode().count('t="shared" ref="') for t in re.findall(
            r'Target="(worksheets/[^"]*)"', z.read('xl/_rels/workbook.xml.rels').decode())),
        'tab_selected': sum(z.read(n).decode().count('tabSelected="1"') for n in z.namelist()
                            if n.startswith('xl/worksheets/sheet')),
    }
    json.dump(facts, sys.stdout, ensure_ascii=False)


if __name__ == '__main__':
    main()
