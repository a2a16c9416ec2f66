#!/usr/bin/env python3
"""An earlier product's data file ("FilesInfo.<App>"), laid out with plistlib the way its keyed archiver wrote it.

Reads the records as JSON on standard input, a list of {"Path", "OriginalPath", "State", "IsFile"} with an optional
"GroupID" (0 unless given) and "AliasHex" (the record's "Alias" bytes, left out unless given), and writes the binary
keyed archive {"files": [File]} to standard output. A file's size is 12, a folder's all bits set."""
import json
import os
import plistlib
import sys

U = plistlib.UID
objects = ["$null"]


def add(value):
    objects.append(value)
    return U(len(objects) - 1)


dict_class = add({"$classname": "NSMutableDictionary", "$classes": ["NSMutableDictionary", "NSDictionary", "NSObject"]})
array_class = add({"$classname": "NSMutableArray", "$classes": ["NSMutableArray", "NSArray", "NSObject"]})
data_class = add({"$classname": "NSMutableData", "$classes": ["NSMutableData", "NSData", "NSObject"]})
file_class = add({"$classname": "File", "$classes": ["File", "NSObject"]})


def dictionary(d):
    keys = [add(k) for k in d]
    values = [d[k] if isinstance(d[k], U) else add(d[k]) for k in d]
    return add({"NS.keys": keys, "NS.objects": values, "$class": dict_class})


records = []
for r in json.load(sys.stdin):
    properties = {"GroupID": r.get("GroupID", 0), "Name": os.path.basename(r["OriginalPath"]), "Path": r["Path"],
                  "Size": 12 if r["IsFile"] else 0xFFFFFFFFFFFFFFFF, "OriginalPath": r["OriginalPath"],
                  "State": r["State"], "IsFile": r["IsFile"]}
    if "AliasHex" in r:
        properties["Alias"] = add({"NS.data": bytes.fromhex(r["AliasHex"]), "$class": data_class})
    records.append(add({"properties": dictionary(properties), "$class": file_class}))
files = add({"NS.objects": records, "$class": array_class})
root = dictionary({"files": files})
archive = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": root}, "$objects": objects}
sys.stdout.buffer.write(plistlib.dumps(archive, fmt=plistlib.FMT_BINARY))
