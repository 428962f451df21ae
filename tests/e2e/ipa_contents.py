#!/usr/bin/env python3
"""Prints what a downloaded package holds, read with Python's own ZIP and property-list
readers (independent of the application's): every entry's name and bytes (base64) in
archive order, the first entry that fails its CRC check, and iTunesMetadata.plist decoded.

    ipa_contents.py PACKAGE.ipa  ->  {"bad": null, "entries": [...], "metadata": {...}}
"""
import base64
import datetime
import json
import plistlib
import sys
import zipfile


def jsonable(v):
    if isinstance(v, bytes):
        return {"data": base64.b64encode(v).decode()}
    if isinstance(v, datetime.datetime):
        return v.isoformat()
    if isinstance(v, dict):
        return {k: jsonable(x) for k, x in v.items()}
    if isinstance(v, list):
        return [jsonable(x) for x in v]
    return v


def main(path):
    with zipfile.ZipFile(path) as z:
        out = {"bad": z.testzip(), "entries": [], "metadata": None, "metadataFormat": None}
        for info in z.infolist():
            data = z.read(info)
            out["entries"].append({"name": info.filename, "data": base64.b64encode(data).decode()})
            if info.filename == "iTunesMetadata.plist":
                out["metadataFormat"] = "binary" if data.startswith(b"bplist00") else "other"
                out["metadata"] = jsonable(plistlib.loads(data))
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])
