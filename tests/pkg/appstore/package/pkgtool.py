#!/usr/bin/env python3
"""Package maker and independent reader for the package tests (python's zipfile and plistlib).

  pkgtool.py make LAYOUT.json OUT   an archive from {"entries": [...]}; each entry has "name" and
                                    one of "hex" (bytes), "text", "noise" (a size: deterministic,
                                    poorly compressible bytes) or "plist" (a JSON object written
                                    with plistlib, "plist_format" "xml" or "binary"); optional
                                    "method" ("stored" or "deflated", the default), "date_time",
                                    "external_attr", "comment" (text), "extra" (hex)
  pkgtool.py make-many N OUT        a package of N entries (python's zipfile, Zip64 past 65,535):
                                    "Payload/Many.app/Info.plist" naming the executable "Many",
                                    then "Payload/Many.app/Assets/<i>.txt" holding its number
  pkgtool.py names ARCHIVE          JSON: the entry names as python reads them
  pkgtool.py dump ARCHIVE           JSON: every entry's central fields, the digest of its stored
                                    bytes (located through the local header), the digest of its
                                    content, its content as hex when short, and its property
                                    list when it is one; "testzip" is zipfile's check result
"""
import datetime
import hashlib
import json
import plistlib
import random
import struct
import sys
import warnings
import zipfile

METHODS = {'stored': zipfile.ZIP_STORED, 'deflated': zipfile.ZIP_DEFLATED}


def content_of(e):
    if 'hex' in e:
        return bytes.fromhex(e['hex'])
    if 'text' in e:
        return e['text'].encode()
    if 'noise' in e:
        return random.Random(e.get('seed', 1)).randbytes(e['noise'])
    if 'plist' in e:
        fmt = plistlib.FMT_BINARY if e.get('plist_format') == 'binary' else plistlib.FMT_XML
        return plistlib.dumps(e['plist'], fmt=fmt)
    return b''


def make(layout_path, out_path):
    with open(layout_path) as f:
        layout = json.load(f)
    warnings.simplefilter('ignore')  # duplicate names are wanted in some packages
    with zipfile.ZipFile(out_path, 'w') as z:
        for e in layout['entries']:
            info = zipfile.ZipInfo(e['name'], date_time=tuple(e.get('date_time', [2021, 3, 4, 5, 6, 8])))
            info.compress_type = METHODS[e.get('method', 'deflated')]
            info.external_attr = e.get('external_attr', 0o100644 << 16)
            info.comment = e.get('comment', '').encode()
            info.extra = bytes.fromhex(e.get('extra', ''))
            info.create_system = 3
            z.writestr(info, content_of(e))


def make_many(n, out_path):
    with zipfile.ZipFile(out_path, 'w') as z:
        z.writestr(zipfile.ZipInfo('Payload/Many.app/Info.plist', (2021, 3, 4, 5, 6, 8)),
                   plistlib.dumps({'CFBundleExecutable': 'Many'}))
        for i in range(n - 1):
            z.writestr(zipfile.ZipInfo('Payload/Many.app/Assets/%d.txt' % i, (2021, 3, 4, 5, 6, 8)), b'%d' % i)


def jsonable(v):
    if isinstance(v, bytes):
        return {'data': v.hex()}
    if isinstance(v, datetime.datetime):
        return {'date': v.isoformat()}
    if isinstance(v, dict):
        return {k: jsonable(x) for k, x in v.items()}
    if isinstance(v, list):
        return [jsonable(x) for x in v]
    return v


def strip_zip64(extra):
    out, i = b'', 0
    while i + 4 <= len(extra):
        hid, ln = struct.unpack('<HH', extra[i:i + 4])
        if hid != 1:
            out += extra[i:i + 4 + ln]
        i += 4 + ln
    return out + extra[i:]


def stored_digest(f, info):
    f.seek(info.header_offset)
    fixed = f.read(30)
    sig, _, _, _, _, _, _, _, _, nlen, xlen = struct.unpack('<IHHHHHIIIHH', fixed)
    assert sig == 0x04034b50, 'bad local header signature'
    f.seek(info.header_offset + 30 + nlen + xlen)
    return hashlib.sha256(f.read(info.compress_size)).hexdigest()


def dump(path):
    out = {'entries': []}
    with zipfile.ZipFile(path) as z, open(path, 'rb') as f:
        out['testzip'] = z.testzip()
        for info in z.infolist():
            content = z.read(info)
            e = {
                'name': info.filename,
                'method': info.compress_type,
                'flag': info.flag_bits,
                'date_time': list(info.date_time),
                'crc': info.CRC,
                'csize': info.compress_size,
                'usize': info.file_size,
                'extra': info.extra.hex(),
                'extra_no_zip64': strip_zip64(info.extra).hex(),
                'comment': info.comment.decode('utf-8', 'replace'),
                'external_attr': info.external_attr,
                'stored_sha256': stored_digest(f, info),
                'sha256': hashlib.sha256(content).hexdigest(),
            }
            if len(content) <= 4096:
                e['hex'] = content.hex()
            if content.startswith(b'bplist00') or content.lstrip().startswith(b'<?xml'):
                e['plist_format'] = 'binary' if content.startswith(b'bplist00') else 'xml'
                e['plist'] = jsonable(plistlib.loads(content))
            out['entries'].append(e)
    json.dump(out, sys.stdout)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'make':
        make(sys.argv[2], sys.argv[3])
    elif cmd == 'make-many':
        make_many(int(sys.argv[2]), sys.argv[3])
    elif cmd == 'names':
        with zipfile.ZipFile(sys.argv[2]) as z:
            json.dump(z.namelist(), sys.stdout)
    elif cmd == 'dump':
        dump(sys.argv[2])
    else:
        sys.exit('unknown command ' + cmd)
