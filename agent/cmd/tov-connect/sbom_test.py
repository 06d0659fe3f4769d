#!/usr/bin/env python3
"""The program's bill of materials against what its link really used.

    sbom_test.py --spdx tov-connect.spdx.json --notices THIRD-PARTY-NOTICES.txt
                 --map tov-connect.map --build <build folder> --lock deps.lock.json
                 [--deps-prefix <prefix>] [--program tov-connect]

The linker map names every archive that gave the program an object and
every object file it loaded; outside the build folder each one is either
one of the lock file's libraries (found in the deps prefix) or a file of a
Debian package (dpkg -S). With --program, readelf's NEEDED entries add the
packages of the shared libraries. That set must be exactly the components
the document says the program links, and the notices must list the same
components as the document.
"""

import argparse
import json
import os
import re
import subprocess
import sys

# The archives the deps prefix holds, by the lock file's component.
PREFIX_ARCHIVES = {
    "libmbedtls.a": "mbedtls",
    "libmbedx509.a": "mbedtls",
    "libmbedcrypto.a": "mbedtls",
    "libdatachannel.a": "libdatachannel",
    "libjuice.a": "libjuice",
    "libsrtp2.a": "libsrtp",
    "libusrsctp.a": "usrsctp",
    "libturbojpeg.a": "libjpeg-turbo",
    "libsodium.a": "libsodium",
}

LINKS = ("STATIC_LINK", "DYNAMIC_LINK")


def map_inputs(text):
    """The archives and loaded object files a GNU ld map names."""
    archives = set(re.findall(r"^(/\S+\.a)\(", text, re.M))
    loaded = set(re.findall(r"^LOAD (/\S+)$", text, re.M))
    return archives | {p for p in loaded if p.endswith((".o", ".obj"))}


def debian_package(path):
    for candidate in dict.fromkeys([os.path.normpath(path), os.path.realpath(path)]):
        r = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True, check=False)
        if r.returncode == 0:
            return r.stdout.split(":")[0].split(",")[0].strip()
    return None


def shared_libraries(program):
    dynamic = subprocess.run(["readelf", "-d", program], capture_output=True, text=True, check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", dynamic)
    known = subprocess.run(["/sbin/ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    paths = {}
    for soname, path in re.findall(r"^\s+(\S+) \(libc6,x86-64[^)]*\) => (\S+)$", known, re.M):
        paths.setdefault(soname, path)
    missing = [n for n in needed if n not in paths]
    if missing:
        sys.exit("no library found for NEEDED %s" % ", ".join(missing))
    return [paths[n] for n in needed]


def linked_components(args):
    """The components that really gave the program code, each with one file
    that shows it; failures for files that belong to nothing known."""
    with open(args.map, encoding="utf-8", errors="replace") as f:
        files = map_inputs(f.read())
    if args.program:
        files |= set(shared_libraries(args.program))
    build = os.path.realpath(args.build)
    prefix = os.path.realpath(args.deps_prefix) if args.deps_prefix else None
    found, unknown = {}, []
    for path in sorted(files):
        real = os.path.realpath(path)
        if real.startswith(build + os.sep):
            continue  # the program's own code
        if prefix and real.startswith(prefix + os.sep):
            name = PREFIX_ARCHIVES.get(os.path.basename(real))
        else:
            name = debian_package(path)
        if name:
            found.setdefault(name, path)
        else:
            unknown.append(path)
    return found, unknown


def document_components(spdx):
    ids = {p["SPDXID"]: p for p in spdx["packages"]}
    described = [r["relatedSpdxElement"] for r in spdx["relationships"] if r["relationshipType"] == "DESCRIBES"]
    if len(described) != 1:
        sys.exit("the document describes %d packages, not one" % len(described))
    program = described[0]
    linked, contained = {}, {}
    for r in spdx["relationships"]:
        if r["spdxElementId"] != program:
            continue
        package = ids[r["relatedSpdxElement"]]
        (linked if r["relationshipType"] in LINKS else contained)[package["name"]] = package
    return linked, contained


def notices_components(text):
    """The names in the notices' table of components (before the first
    rule)."""
    table = text.split("\n=====", 1)[0]
    return {m.group(1) for m in re.finditer(r"^  (\S+) ", table, re.M)}


def check_lock(linked, lock_path):
    problems = []
    with open(lock_path, encoding="utf-8") as f:
        archives = {a["name"]: a for a in json.load(f)["archives"]}
    for name, package in linked.items():
        entry = archives.get(name)
        if not entry:
            continue
        sums = {c["algorithm"]: c["checksumValue"] for c in package.get("checksums", [])}
        if package["versionInfo"] != entry["version"] or sums.get("SHA256") != entry["sha256"]:
            problems.append("%s: the document's version or SHA-256 is not the lock file's" % name)
    return problems


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--spdx", required=True)
    ap.add_argument("--notices", required=True)
    ap.add_argument("--map", required=True)
    ap.add_argument("--build", required=True)
    ap.add_argument("--lock", required=True)
    ap.add_argument("--deps-prefix")
    ap.add_argument("--program")
    args = ap.parse_args()

    with open(args.spdx, encoding="utf-8") as f:
        linked, contained = document_components(json.load(f))
    found, unknown = linked_components(args)
    problems = ["%s gave the program code but belongs to no known component" % p for p in unknown]
    problems += [
        "%s is linked (%s) but not in the bill of materials" % (name, path)
        for name, path in sorted(found.items())
        if name not in linked
    ]
    problems += ["%s is in the bill of materials but not linked" % name for name in sorted(set(linked) - set(found))]
    problems += check_lock(linked, args.lock)
    with open(args.notices, encoding="utf-8") as f:
        listed = notices_components(f.read())
    if listed != set(linked) | set(contained):
        problems.append("the notices list %s, the document %s" % (sorted(listed), sorted(set(linked) | set(contained))))
    for p in problems:
        print("FAIL: " + p)
    print("linked: " + ", ".join(sorted(found)))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
