#!/usr/bin/python3
"""The catalogue generator accepts the shipped catalogues and refuses bad ones.

Usage: check_generator.py GENERATOR CATALOGUE_DIR
"""

import json
import os
import subprocess
import sys
import tempfile

LANGS = ["en", "de", "fr", "es", "ru", "az"]


def run(generator, folder, docs, output=None):
    paths = []
    for lang in LANGS:
        path = os.path.join(folder, f"{lang}.json")
        with open(path, "wb") as f:
            f.write(docs[lang])
        paths.append(f"{lang}={path}")
    cmd = ["/usr/bin/python3", generator] + (["--output", output] if output else []) + paths
    return subprocess.run(cmd, capture_output=True, text=True)


def main():
    generator, shipped_dir = sys.argv[1], sys.argv[2]
    shipped = {}
    for lang in LANGS:
        with open(os.path.join(shipped_dir, f"{lang}.json"), "rb") as f:
            shipped[lang] = f.read()

    def with_doc(lang, data):
        docs = dict(shipped)
        docs[lang] = data if isinstance(data, bytes) else data.encode("utf-8")
        return docs

    en = json.loads(shipped["en"])
    bad_cases = {
        "syntax error": with_doc("en", '{"a": '),
        "not an object": with_doc("de", "[]"),
        "number value": with_doc("en", json.dumps({**en, "dün": 5})),
        "plural form not a string": with_doc(
            "en", json.dumps({**en, "+{n} istek": {"one": 1, "other": "x {n}"}})),
        "missing placeholder": with_doc("en", json.dumps({**en, "{s} sn": "seconds"})),
        "unknown placeholder": with_doc("en", json.dumps({**en, "{s} sn": "{sec} s"})),
        "missing placeholder in a plural form": with_doc(
            "en", json.dumps({**en, "+{n} istek": {"one": "one request", "other": "+{n} requests"}})),
        "wrong plural forms": with_doc(
            "en", json.dumps({**en, "+{n} istek": {"one": "+{n}", "few": "+{n}", "many": "+{n}"}})),
        "plural in Azerbaijani": with_doc(
            "az", json.dumps({**json.loads(shipped["az"]), "+{n} istek": {"one": "+{n}", "other": "+{n}"}})),
        "repeated key": with_doc("fr", shipped["fr"].replace(b'"hier",', b'"hier", "d\xc3\xbcn": "x",')),
        "not UTF-8": with_doc("es", b'{"a": "\xff"}'),
        "key missing in one language": with_doc(
            "ru", json.dumps({k: v for k, v in json.loads(shipped["ru"]).items() if k != "dün"})),
    }
    failures = 0
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "out.cpp")
        good = run(generator, folder, shipped, out)
        if good.returncode != 0 or not os.path.exists(out):
            print(f"shipped catalogues refused:\n{good.stderr}")
            failures += 1
        for name, docs in bad_cases.items():
            r = run(generator, folder, docs)
            if r.returncode == 0:
                print(f"accepted a bad catalogue: {name}")
                failures += 1
            elif not r.stderr.strip():
                print(f"refused without saying why: {name}")
                failures += 1
    print("ok" if failures == 0 else f"{failures} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
