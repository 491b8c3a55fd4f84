#!/usr/bin/python3
"""Checks the translation catalogues and writes them into a C++ source file.

Usage: gen_catalogues.py [--output FILE] LANG=PATH...

A language may be given several documents (the main catalogue and one per
area of the program, catalogues/<area>/<lang>.json); they are checked one by
one and joined, and a key given by two documents of one language is refused.

Every catalogue is a JSON object keyed by the Turkish source text. A value is
either the translation (a string) or a plural object whose members are the
plural categories the language uses. The build fails (exit status 1, one line
per problem on stderr) when a document is not valid UTF-8 JSON, repeats a key,
has a value of another kind, uses plural categories its language does not
have, drops or invents a placeholder of its key, or when the languages do not
translate the same set of keys.
"""

import argparse
import json
import sys

# Index of each translated language in the program's table (0 is Turkish).
LANGUAGES = {"en": 1, "de": 2, "fr": 3, "es": 4, "ru": 5, "az": 6}
# Plural categories each language must give in a plural object (None: plain only).
PLURAL_FORMS = {
    "en": {"one", "other"},
    "de": {"one", "other"},
    "fr": {"one", "other"},
    "es": {"one", "other"},
    "ru": {"one", "few", "many"},
    "az": None,
}


class CatalogueError(Exception):
    pass


def placeholders(text):
    """The placeholder names of a template, read as the program fills them."""
    names = set()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "{" and text.startswith("{{", i):
            i += 2
            continue
        if c == "}" and text.startswith("}}", i):
            i += 2
            continue
        if c == "{":
            end = text.find("}", i + 1)
            if end < 0:
                break
            names.add(text[i + 1:end])
            i = end + 1
            continue
        i += 1
    return names


def no_duplicates(pairs):
    seen = {}
    for key, value in pairs:
        if key in seen:
            raise CatalogueError(f"repeated key {key!r}")
        seen[key] = value
    return seen


def check_document(code, raw):
    problems = []
    try:
        text = raw.decode("utf-8")
        doc = json.loads(text, object_pairs_hook=no_duplicates)
    except UnicodeDecodeError as e:
        return None, [f"not UTF-8: {e}"]
    except (json.JSONDecodeError, CatalogueError) as e:
        return None, [str(e)]
    if not isinstance(doc, dict):
        return None, ["catalogue is not an object"]
    wanted_forms = PLURAL_FORMS[code]
    for key, value in doc.items():
        if key == "":
            problems.append("empty key")
            continue
        key_names = placeholders(key)
        if isinstance(value, str):
            forms = {"": value}
        elif isinstance(value, dict):
            if wanted_forms is None:
                problems.append(f"{key!r}: plural object in a language without plural forms")
                continue
            if set(value) != wanted_forms:
                problems.append(
                    f"{key!r}: plural forms {sorted(value)} instead of {sorted(wanted_forms)}")
            forms = {}
            for category, form in value.items():
                if not isinstance(form, str):
                    problems.append(f"{key!r}: form {category} is not a string")
                else:
                    forms[category] = form
        else:
            problems.append(f"{key!r}: not a string or plural object")
            continue
        for category, form in forms.items():
            where = f"{key!r}" + (f" form {category}" if category else "")
            form_names = placeholders(form)
            missing = key_names - form_names
            extra = form_names - key_names
            if missing:
                problems.append(f"{where}: placeholder(s) {sorted(missing)} missing")
            if extra:
                problems.append(f"{where}: unknown placeholder(s) {sorted(extra)}")
            if form == "":
                problems.append(f"{where}: empty translation")
    return doc, problems


def cxx_bytes(data):
    """Bytes as the lines of a C++ array initialiser (no length limit, unlike literals)."""
    values = [str(b) for b in data]
    lines = []
    for i in range(0, len(values), 24):
        lines.append("    " + ", ".join(values[i:i + 24]) + ",")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--output")
    parser.add_argument("catalogues", nargs="+", metavar="LANG=PATH")
    args = parser.parse_args()

    documents = {}
    keys = {}
    failed = False
    for item in args.catalogues:
        code, _, path = item.partition("=")
        if code not in LANGUAGES or not path:
            print(f"{item}: expected one of {sorted(LANGUAGES)}=PATH", file=sys.stderr)
            failed = True
            continue
        with open(path, "rb") as f:
            raw = f.read()
        doc, problems = check_document(code, raw)
        for p in problems:
            print(f"{path}: {p}", file=sys.stderr)
        if problems:
            failed = True
        if doc is None:
            continue
        joined = documents.setdefault(code, {})
        for key, value in doc.items():
            if key in joined:
                print(f"{path}: key {key!r} is also given by another {code} document",
                      file=sys.stderr)
                failed = True
            joined[key] = value
        keys[code] = set(joined)
    if not failed and set(documents) != set(LANGUAGES):
        print(f"catalogues missing: {sorted(set(LANGUAGES) - set(documents))}", file=sys.stderr)
        failed = True
    if not failed:
        all_keys = set().union(*keys.values())
        for code in sorted(keys):
            for key in sorted(all_keys - keys[code]):
                print(f"{code}: no translation of {key!r}", file=sys.stderr)
                failed = True
    if failed:
        return 1
    documents = {
        code: json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        for code, doc in documents.items()
    }
    if args.output:
        order = sorted(LANGUAGES, key=LANGUAGES.get)
        out = [
            "// Generated from the catalogue documents by gen_catalogues.py; do not edit.",
                        "#include <string_view>",
            "",
            "namespace ostrel::i18n::detail {",
            "",
            "namespace {",
            "",
        ]
        for code in order:
            out.append(f"// {code}")
            out.append(f"const unsigned char kDocument{LANGUAGES[code]}[] = {{")
            out.append(cxx_bytes(documents[code]))
            out.append("};")
            out.append("")
        out += [
            "std::string_view view(const unsigned char* data, std::size_t size) {",
            "  return std::string_view(reinterpret_cast<const char*>(data), size);",
            "}",
            "",
            "}  // namespace",
            "",
            "// The built-in document of language `index` (0 is Turkish, \"{}\").",
            "std::string_view builtin_document(std::size_t index);",
            "std::string_view builtin_document(std::size_t index) {",
            "  switch (index) {",
            "    case 0:",
            '      return std::string_view("{}", 2);',
        ]
        for code in order:
            n = LANGUAGES[code]
            out.append(f"    case {n}:")
            out.append(f"      return view(kDocument{n}, sizeof kDocument{n});")
        out += ["    default:", "      return {};", "  }", "}", "",
                "}  // namespace ostrel::i18n::detail", ""]
        text = "\n".join(out)
        try:
            with open(args.output, "r", encoding="utf-8") as f:
                if f.read() == text:
                    return 0
        except FileNotFoundError:
            pass
        with open(args.output, "w", encoding="utf-8") as f:
            f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
