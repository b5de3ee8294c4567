#!/usr/bin/env python3
"""Checks a JSON file against a JSON Schema (draft 2020-12) and prints every
fault, one a line; exits 3 when there is any (1 is left to a check that
could not run)."""
import json
import sys

import jsonschema


def main(schema_path, data_path):
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    with open(data_path, encoding="utf-8") as f:
        data = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    faults = sorted(jsonschema.Draft202012Validator(schema).iter_errors(data), key=lambda e: list(e.path))
    for e in faults:
        print("/".join(str(p) for p in e.path) + ": " + e.message)
    return 3 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
