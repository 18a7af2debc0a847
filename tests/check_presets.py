"""CMakePresets.json against CMake's schema, at the version every IDE and LTS CMake reads, with
a displayName on every preset an IDE lists (it does not inherit).

Usage: check_presets.py SCHEMA SOURCE_DIR
"""
import json
import re
import sys

try:
    import jsonschema
except ImportError:
    sys.exit("check_presets.py needs Python's jsonschema (Debian: python3-jsonschema)")

READ_BY_ALL = 3  # Visual Studio 2019 16.10+, VS Code's CMake Tools, CLion, CMake 3.21+


def main(schema_path, source_dir):
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    with open(f"{source_dir}/CMakePresets.json", encoding="utf-8") as presets_file:
        presets = json.load(presets_file)
    with open(f"{source_dir}/CMakeLists.txt", encoding="utf-8") as lists_file:
        required = re.search(r"cmake_minimum_required\(VERSION (\d+)\.(\d+)", lists_file.read())
    problems = [error.message for error in jsonschema.Draft7Validator(schema).iter_errors(presets)]
    if presets.get("version") != READ_BY_ALL:
        problems.append(f"version {presets.get('version')}, not {READ_BY_ALL}")
    minimum = presets.get("cmakeMinimumRequired", {})
    if (minimum.get("major"), minimum.get("minor")) != (int(required[1]), int(required[2])):
        problems.append(f"cmakeMinimumRequired {minimum} is not CMakeLists.txt's {required[0]})")
    for kind in ("configurePresets", "buildPresets", "testPresets"):
        for preset in presets.get(kind, []):
            if not preset.get("hidden") and not preset.get("displayName"):
                problems.append(f"{kind}: {preset['name']} has no displayName, for IDEs to show")
    for problem in problems:
        print(f"CMakePresets.json: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
