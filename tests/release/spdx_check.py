#!/usr/bin/python3
"""Checks an SPDX 2.3 JSON document: python3 spdx_check.py SCHEMA DOCUMENT.

Prints one line per fault and exits with 1 when there is any: the document
against the JSON schema, then what the schema leaves open. Every license
expression parses, in the form the SPDX license list spells it (no deprecated
ids, no other case), its ids on that list (as python3-license-expression
carries it) or LicenseRefs the document defines with their text; element ids
are well-formed and unique, and relationships join elements that exist.
"""

import json
import re
import sys

import jsonschema
from license_expression import LicenseSymbol, Licensing, get_spdx_licensing


def main(schema_path, document_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(document_path, encoding="utf-8") as f:
        document = json.load(f)
    faults = []
    validator = jsonschema.Draft201909Validator(schema)
    for error in sorted(validator.iter_errors(document), key=str):
        where = "/".join(str(p) for p in error.absolute_path)
        faults.append(f"schema: {where}: {error.message}")
    if faults:
        return faults

    defined = {}
    for info in document.get("hasExtractedLicensingInfos", []):
        ref = info["licenseId"]
        if not re.fullmatch(r"LicenseRef-[A-Za-z0-9.-]+", ref):
            faults.append(f"{ref}: not a LicenseRef id")
        if ref in defined:
            faults.append(f"{ref}: defined twice")
        if not info["extractedText"].strip():
            faults.append(f"{ref}: no text")
        defined[ref] = info
    # The SPDX list's ids; the scancode ones the library adds are not on it.
    spdx = get_spdx_licensing()
    symbols = [s for key, s in spdx.known_symbols.items() if not key.startswith("LicenseRef-")]
    licensing = Licensing(symbols + [LicenseSymbol(ref) for ref in defined])

    used = set()
    ids = {"SPDXRef-DOCUMENT"}
    for package in document.get("packages", []):
        element = package["SPDXID"]
        if not re.fullmatch(r"SPDXRef-[A-Za-z0-9.-]+", element):
            faults.append(f"{element}: not an SPDX element id")
        if element in ids:
            faults.append(f"{element}: two elements have this id")
        ids.add(element)
        for field in ("licenseConcluded", "licenseDeclared"):
            expression = package.get(field)
            if expression is None or expression in ("NOASSERTION", "NONE"):
                continue
            try:
                errors = licensing.validate(expression, strict=True).errors
            except Exception as e:  # validate itself fails on some malformed expressions
                errors = [f"not an expression ({e})"]
            if errors:
                faults.append(f"{element} {field}: {expression!r}: {'; '.join(errors)}")
                continue
            rendered = licensing.parse(expression).render()
            if rendered != expression:
                faults.append(f"{element} {field}: {expression!r} is spelled {rendered!r} on the SPDX list")
            used.update(s.key for s in licensing.license_symbols(expression))
    for ref in defined:
        if ref not in used:
            faults.append(f"{ref}: defined but used by no package")

    describes = 0
    for r in document.get("relationships", []):
        for end in (r["spdxElementId"], r["relatedSpdxElement"]):
            if end not in ids:
                faults.append(f"relationship {r['relationshipType']}: no element {end}")
        if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES":
            describes += 1
    if describes == 0:
        faults.append("the document DESCRIBES nothing")
    return faults


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print("usage: spdx_check.py SCHEMA DOCUMENT", file=sys.stderr)
        sys.exit(2)
    found = main(sys.argv[1], sys.argv[2])
    for fault in found:
        print(fault)
    sys.exit(1 if found else 0)
