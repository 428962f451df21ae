#!/usr/bin/env python3
"""Independent reader and fixture maker for the zip tests.

  ziptool.py dump ARCHIVE           JSON of every entry: central fields (python zipfile),
                                    the local header parsed by hand and a digest of the
                                    stored bytes; plus the result of reading every entry.
  ziptool.py make LAYOUT.json OUT     an archive from a JSON list of entries (python zipfile);
                                    "central_order" (indices) lists them in the central
                                    directory in another order than their data
  ziptool.py make-big OUT           one deflated entry whose headers announce 5 GiB
                                    uncompressed (Zip64 blocks in both headers) and a zero
                                    DOS date, written byte by byte
  ziptool.py make-many N OUT [END]  N stored entries "d/<i>.txt", each holding its number, written
                                    byte by byte; END says how the directory ends:
                                      zip64     a Zip64 end record and locator (the default)
                                      wrapped   no Zip64 records, counts modulo 65,536 (as some
                                                writers leave them)
                                      count=K   no Zip64 records, the end record says K entries
                                      into-dir  the last entry's sizes run 20 bytes into the
                                                central directory
  ziptool.py make-shared N OUT      one stored 1 MiB entry and N central records pointing at it
"""
import hashlib
import json
import struct
import sys
import zipfile
import zlib


def raw_name(info):
    enc = 'utf-8' if info.flag_bits & 0x800 else 'cp437'
    return info.orig_filename.encode(enc)


def local_header(f, info):
    f.seek(info.header_offset)
    fixed = f.read(30)
    sig, ver, flag, method, mtime, mdate, crc, csize, usize, nlen, xlen = struct.unpack('<IHHHHHIIIHH', fixed)
    assert sig == 0x04034b50, 'bad local header signature'
    name = f.read(nlen)
    extra = f.read(xlen)
    data = f.read(info.compress_size)
    return {
        'version_needed': ver, 'flag': flag, 'method': method, 'time': mtime, 'date': mdate,
        'crc': crc, 'csize': csize, 'usize': usize, 'name': name.hex(), 'extra': extra.hex(),
    }, hashlib.sha256(data).hexdigest()


def dump(path):
    out = {'entries': []}
    with zipfile.ZipFile(path) as z, open(path, 'rb') as f:
        out['comment'] = z.comment.hex()
        for info in z.infolist():
            local, digest = local_header(f, info)
            try:
                content = z.read(info)
                read = {'ok': True, 'sha256': hashlib.sha256(content).hexdigest(), 'hex': content[:256].hex()}
            except Exception as e:  # reported, the test decides
                read = {'ok': False, 'error': str(e)}
            out['entries'].append({
                'name': raw_name(info).hex(),
                'comment': info.comment.hex(),
                'flag': info.flag_bits,
                'method': info.compress_type,
                'date_time': list(info.date_time),
                'crc': info.CRC,
                'csize': info.compress_size,
                'usize': info.file_size,
                'extra': info.extra.hex(),
                'internal_attr': info.internal_attr,
                'external_attr': info.external_attr,
                'version_made_by': (info.create_system << 8) | info.create_version,
                'version_needed': info.extract_version,
                'local': local,
                'stored_sha256': digest,
                'read': read,
            })
    json.dump(out, sys.stdout)


def make(layout_path, out_path):
    with open(layout_path) as f:
        layout = json.load(f)
    import warnings
    warnings.simplefilter('ignore')  # duplicate names are wanted here
    with zipfile.ZipFile(out_path, 'w') as z:
        for e in layout['entries']:
            info = zipfile.ZipInfo(e['name'], date_time=tuple(e.get('date_time', [2020, 5, 17, 13, 45, 30])))
            info.compress_type = e.get('method', zipfile.ZIP_DEFLATED)
            info.comment = bytes.fromhex(e.get('comment', ''))
            info.extra = bytes.fromhex(e.get('extra', ''))
            info.internal_attr = e.get('internal_attr', 0)
            info.external_attr = e.get('external_attr', 0)
            info.create_system = e.get('create_system', 3)
            z.writestr(info, bytes.fromhex(e.get('data', '')))
        z.comment = bytes.fromhex(layout.get('comment', ''))
    if 'central_order' in layout:
        reorder_central(out_path, layout['central_order'])


def reorder_central(path, order):
    with open(path, 'rb') as f:
        data = f.read()
    eocd = data.rindex(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[eocd + 10:eocd + 20])
    records, p = [], offset
    for _ in range(count):
        nlen, xlen, clen = struct.unpack('<HHH', data[p + 28:p + 34])
        records.append(data[p:p + 46 + nlen + xlen + clen])
        p += 46 + nlen + xlen + clen
    assert sorted(order) == list(range(count)), 'central_order must name every entry once'
    with open(path, 'wb') as f:
        f.write(data[:offset] + b''.join(records[i] for i in order) + data[offset + size:])


def make_big(out_path):
    name = b'big.bin'
    payload = zlib.compressobj(6, zlib.DEFLATED, -15)
    data = payload.compress(b'\0' * 1000) + payload.flush()
    usize = 5 * 1024 ** 3
    csize = len(data)
    crc = 0x1234abcd  # headers only: the bytes are never inflated to that size
    local_z64 = struct.pack('<HHQQ', 1, 16, usize, csize)
    other = struct.pack('<HH', 0xcafe, 3) + b'xyz'
    local_extra = local_z64 + other
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 8, 0, 0, crc, 0xffffffff, 0xffffffff,
                        len(name), len(local_extra)) + name + local_extra
    central_z64 = struct.pack('<HHQQ', 1, 16, usize, csize)
    central_extra = other + central_z64
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 30, 45, 0, 8, 0, 0, crc,
                          0xffffffff, 0xffffffff, len(name), len(central_extra), 0, 0, 0,
                          0o100644 << 16, 0) + name + central_extra
    cd_offset = len(local) + csize
    eocd = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), cd_offset, 0)
    with open(out_path, 'wb') as f:
        f.write(local + data + central + eocd)


def stored_entry(name, data, offset):
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x5821, crc, len(data), len(data),
                        len(name), 0) + name
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20, 20, 0, 0, 0, 0x5821, crc,
                          len(data), len(data), len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
    return local + data, central


def end_records(count, cd_size, cd_offset, zip64):
    out = b''
    if zip64:
        out += struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, cd_size, cd_offset)
        out += struct.pack('<IIQI', 0x07064b50, 0, cd_offset + cd_size, 1)
        count = min(count, 0xffff)
    return out + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, count & 0xffff, count & 0xffff, cd_size, cd_offset, 0)


def make_many(n, out_path, end='zip64'):
    body, central = [], []
    offset = 0
    for i in range(n):
        local, record = stored_entry(b'd/%d.txt' % i, b'%d' % i, offset)
        if end == 'into-dir' and i == n - 1:
            grown = struct.pack('<II', len(local) - 30 - len(b'd/%d.txt' % i) + 20,
                                len(local) - 30 - len(b'd/%d.txt' % i) + 20)
            local = local[:18] + grown + local[26:]
            record = record[:20] + grown + record[28:]
        body.append(local)
        central.append(record)
        offset += len(local)
    cd = b''.join(central)
    count = n
    if end.startswith('count='):
        count = int(end[6:])
    tail = end_records(count, len(cd), offset, end == 'zip64')
    with open(out_path, 'wb') as f:
        f.write(b''.join(body) + cd + tail)


def make_shared(n, out_path):
    local, record = stored_entry(b'big.bin', random_bytes(1 << 20), 0)
    cd = b''.join(record[:28] + struct.pack('<H', len(b'copy-%d.bin' % i)) + record[30:46] + b'copy-%d.bin' % i
                  for i in range(n))
    with open(out_path, 'wb') as f:
        f.write(local + cd + end_records(n, len(cd), len(local), False))


def random_bytes(size):
    import random
    return random.Random(1).randbytes(size)


if __name__ == '__main__':
    cmd = sys.argv[1]
    if cmd == 'dump':
        dump(sys.argv[2])
    elif cmd == 'make':
        make(sys.argv[2], sys.argv[3])
    elif cmd == 'make-big':
        make_big(sys.argv[2])
    elif cmd == 'make-many':
        make_many(int(sys.argv[2]), sys.argv[3], *sys.argv[4:5])
    elif cmd == 'make-shared':
        make_shared(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit('unknown command ' + cmd)
