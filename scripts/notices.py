#!/usr/bin/env python3
"""Writes a program's third-party notices and its bill of materials.

    notices.py --program tov-connect --version 0.4.0 --os windows \\
        --lock deps.lock.json --licenses <deps prefix>/licenses \\
        --static-deb mingw-w64-x86-64-dev --header-deb nlohmann-json3-dev \\
        --notices THIRD-PARTY-NOTICES.txt --spdx tov-connect.spdx.json [--cpp notices_text.cpp]

Components come from two places: the lock file's archives built for the
platform (their licence texts as build-deps.sh installed them under
<prefix>/licenses/<name>/) and Debian packages (version from dpkg-query,
licence text from /usr/share/doc/<package>/copyright, the .deb's SHA-256 from
apt-cache). Both outputs depend only on these inputs and on SOURCE_DATE_EPOCH
(or the commit's time), so that two builds of one commit agree byte for byte.
"""

import argparse
import hashlib
import json
import os
import re
import subprocess
import sys
from datetime import datetime, timezone

RULE = "=" * 78
THIN = "-" * 78

# Debian's short licence names (copyright-format 1.0) as SPDX identifiers;
# anything else becomes a LicenseRef with its text from the copyright file.
DEBIAN_TO_SPDX = {
    "afl-2.0": "AFL-2.0",
    "apache-2.0": "Apache-2.0",
    "artistic": "Artistic-1.0-Perl",
    "artistic-1.0": "Artistic-1.0",
    "artistic-2.0": "Artistic-2.0",
    "boost-1.0": "BSL-1.0",
    "bsd-2-clause": "BSD-2-Clause",
    "bsd-2-clause-netbsd": "BSD-2-Clause-NetBSD",
    "bsd-2-clause-patent": "BSD-2-Clause-Patent",
    "bsd-3-clause": "BSD-3-Clause",
    "bsd-4-clause": "BSD-4-Clause",
    "bsl-1.0": "BSL-1.0",
    "cc-by-sa-3.0": "CC-BY-SA-3.0",
    "cc-by-sa-4.0": "CC-BY-SA-4.0",
    "cc0-1.0": "CC0-1.0",
    "curl": "curl",
    "expat": "MIT",
    "fsfullr": "FSFULLR",
    "gfdl-1.2+": "GFDL-1.2-or-later",
    "gfdl-1.3+": "GFDL-1.3-or-later",
    "gpl-1": "GPL-1.0-only",
    "gpl-1+": "GPL-1.0-or-later",
    "gpl-2": "GPL-2.0-only",
    "gpl-2+": "GPL-2.0-or-later",
    "gpl-3": "GPL-3.0-only",
    "gpl-3+": "GPL-3.0-or-later",
    "ijg": "IJG",
    "isc": "ISC",
    "lgpl-2": "LGPL-2.0-only",
    "lgpl-2+": "LGPL-2.0-or-later",
    "lgpl-2.1": "LGPL-2.1-only",
    "lgpl-2.1+": "LGPL-2.1-or-later",
    "lgpl-3": "LGPL-3.0-only",
    "lgpl-3+": "LGPL-3.0-or-later",
    "libpng": "Libpng",
    "mit": "MIT",
    "mpl-1.1": "MPL-1.1",
    "mpl-2.0": "MPL-2.0",
    "openssl": "OpenSSL",
    "sgi-b-2.0": "SGI-B-2.0",
    "x11": "X11",
    "zlib": "Zlib",
    "zpl-2.1": "ZPL-2.1",
}


class Failure(Exception):
    pass


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", errors="replace").replace("\r\n", "\n")
    except OSError as e:
        raise Failure("can't read %s: %s" % (path, e.strerror)) from e


def run(*cmd):
    r = subprocess.run(cmd, capture_output=True, text=True, check=False)
    return r.stdout if r.returncode == 0 else None


# ---- Debian packages


def dep5_paragraphs(text):
    return [p for p in re.split(r"\n\s*\n", text) if p.strip()]


def dep5_field(paragraph, name):
    """The first line and the continuation lines of a field, or None."""
    m = re.search(r"^%s:[ \t]*(.*)((?:\n[ \t].*)*)" % re.escape(name), paragraph, re.M | re.I)
    if not m:
        return None
    body = [re.sub(r"^[ \t]", "", line) for line in m.group(2).split("\n")[1:]]
    return m.group(1).strip(), "\n".join("" if line.strip() == "." else line for line in body)


def licence_ref(name):
    return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", name).strip("-")


def spdx_term(term):
    return DEBIAN_TO_SPDX.get(term.lower()) or licence_ref(term)


def spdx_expression(debian):
    """A DEP-5 licence expression in SPDX syntax ("GPL-2+ or Artistic" →
    "GPL-2.0-or-later OR Artistic-1.0-Perl"); a term with an exception
    becomes one LicenseRef."""
    out = []
    for token in re.split(r"(\(|\)|\s+or\s+|\s+and\s+|\s*,\s*)", debian.strip(), flags=re.I):
        token = token.strip()
        if token.lower() in ("or", "and"):
            out.append(token.upper())
        elif token in ("(", ")"):
            out.append(token)
        elif token == ",":
            out.append("AND")
        elif token:
            out.append(spdx_term(token))
    return " ".join(out).replace("( ", "(").replace(" )", ")")


def dep5_licences(text):
    """The SPDX licence expressions of a machine-readable copyright file's
    Files paragraphs, and the texts of its stand-alone License paragraphs
    by name. None when the file is not machine-readable."""
    if not re.match(r"Format:\s*\S*copyright-format", text):
        return None
    expressions, texts = [], {}
    for p in dep5_paragraphs(text):
        field = dep5_field(p, "License")
        if not field:
            continue
        name, body = field
        if dep5_field(p, "Files"):
            expressions.append(spdx_expression(name))
        if body.strip():
            texts.setdefault(name, body)
    return expressions, texts


def combine(expressions):
    unique = sorted(set(expressions))
    if len(unique) == 1:
        return unique[0]
    return " AND ".join(e if " " not in e else "(" + e + ")" for e in unique)


def deb_sha256(package, version, arch):
    shown = run("apt-cache", "show", "%s=%s" % (package, version))
    for stanza in (shown or "").split("\n\n"):
        fields = dict(re.findall(r"^([A-Za-z0-9-]+): (.*)$", stanza, re.M))
        if fields.get("Version") == version and fields.get("Architecture") in (arch, "all") and "SHA256" in fields:
            return fields["SHA256"], fields.get("Filename")
    return None, None


def debian_component(package, how, concluded):
    fmt = "${Package}\t${Version}\t${Architecture}\t${Homepage}\t${source:Package}\n"
    shown = run("dpkg-query", "-W", "-f=" + fmt, package)
    if not shown:
        raise Failure("Debian package %s is not installed" % package)
    name, version, arch, homepage, source = shown.splitlines()[0].split("\t")
    bare = name.split(":")[0]
    copyright_path = "/usr/share/doc/%s/copyright" % bare
    text = read_text(copyright_path)
    dep5 = dep5_licences(text)
    declared, extracted = "NOASSERTION", {}
    if dep5 and dep5[0]:
        declared = combine(dep5[0])
        for term, body in dep5[1].items():
            if spdx_term(term).startswith("LicenseRef-"):
                extracted[spdx_term(term)] = (term, body)
        # A name the file uses without a paragraph of its own still needs a
        # text in the document.
        for ref in re.findall(r"LicenseRef-[A-Za-z0-9.-]+", declared):
            extracted.setdefault(ref, (ref, "As named in %s, which the notices give in full." % copyright_path))
    sha256, filename = deb_sha256(bare, version, arch)
    return {
        "name": bare,
        "version": version,
        "concluded": concluded or "NOASSERTION",
        "declared": declared,
        "upstream": homepage or "https://packages.debian.org/bookworm/" + bare,
        "download": "https://deb.debian.org/debian/" + filename if filename else "NOASSERTION",
        "sha256": sha256,
        "purl": "pkg:deb/debian/%s@%s?arch=%s" % (bare, version, arch),
        "origin": "Debian package %s %s (source package %s)" % (bare, version, source or bare),
        "texts": [(copyright_path, text)],
        "extracted": extracted,
        "how": how,
    }


# ---- Archives of the lock file


def archive_component(entry, licenses_dir):
    texts = []
    for f in entry["licenseFiles"]:
        path = os.path.join(licenses_dir, entry["name"], f)
        if not os.path.isfile(path):
            raise Failure("licence text missing: %s (scripts/build-deps.sh installs it with the libraries)" % path)
        texts.append((f, read_text(path)))
    ref = entry["tag"] or entry["commit"]
    return {
        "name": entry["name"],
        "version": entry["version"],
        "concluded": entry["license"],
        "declared": entry["licenseDeclared"],
        "upstream": entry["repository"],
        "download": entry["url"],
        "sha256": entry["sha256"],
        "purl": github_purl(entry["repository"], ref),
        "origin": "%s at %s (commit %s), archive %s" % (entry["repository"], ref, entry["commit"], entry["file"]),
        "texts": texts,
        "extracted": {},
        "how": "STATIC_LINK",
    }


def github_purl(repository, ref):
    m = re.match(r"https://github\.com/([^/]+)/([^/]+?)/?$", repository)
    return "pkg:github/%s/%s@%s" % (m.group(1), m.group(2), ref) if m else None


# ---- Outputs


def notices_text(program, version, os_name, components):
    lines = [
        "Mirra Connect %s (%s) - third-party software notices" % (version, os_name),
        "",
        "%s includes the third-party software listed below. Each component is" % program,
        "followed by its licence text, which governs that component only.",
        "",
    ]
    for c in components:
        shown_licence = c["declared"] if c["concluded"] == "NOASSERTION" else c["concluded"]
        if len(shown_licence) > 40:
            shown_licence = "several, see below"
        lines.append("  %-34s %-24s %s" % (c["name"], c["version"], shown_licence))
    shown = {}  # a text already given in full, by the component it came with
    for c in components:
        lines += ["", RULE, "%s %s" % (c["name"], c["version"])]
        if c["concluded"] != "NOASSERTION":
            lines.append("Licence: %s" % c["concluded"])
        if c["declared"] not in ("NOASSERTION", c["concluded"]):
            lines.append("Declared licence: %s" % c["declared"])
        lines += ["Upstream: %s" % c["upstream"], "From: %s" % c["origin"]]
        for title, text in c["texts"]:
            if text in shown:
                lines += [THIN, "%s: the same text as for %s above." % (title, shown[text])]
                continue
            shown[text] = c["name"]
            lines += [THIN, title, THIN, text.rstrip("\n")]
    return "\n".join(lines) + "\n"


def spdx_id(name):
    return "SPDXRef-Package-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def spdx_package(c):
    p = {
        "SPDXID": spdx_id(c["name"]),
        "name": c["name"],
        "versionInfo": c["version"],
        "downloadLocation": c["download"],
        "homepage": c["upstream"],
        "filesAnalyzed": False,
        "licenseConcluded": c["concluded"],
        "licenseDeclared": c["declared"],
        "copyrightText": "NOASSERTION",
        "primaryPackagePurpose": "LIBRARY",
    }
    if c["sha256"]:
        p["checksums"] = [{"algorithm": "SHA256", "checksumValue": c["sha256"]}]
    if c["purl"]:
        p["externalRefs"] = [
            {"referenceCategory": "PACKAGE-MANAGER", "referenceType": "purl", "referenceLocator": c["purl"]}
        ]
    return p


def spdx_document(program, version, os_name, components, created):
    program_id = "SPDXRef-Package-" + program
    packages = [
        {
            "SPDXID": program_id,
            "name": program,
            "versionInfo": version,
            "supplier": "Organization: Tovrin",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": "NOASSERTION",
            "licenseDeclared": "NOASSERTION",
            "copyrightText": "NOASSERTION",
            "primaryPackagePurpose": "APPLICATION",
        }
    ] + [spdx_package(c) for c in components]
    relationships = [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES", "relatedSpdxElement": program_id}
    ]
    for c in components:
        if c["how"].startswith("BUILD_DEPENDENCY_OF:"):
            rel = {
                "spdxElementId": spdx_id(c["name"]),
                "relationshipType": "BUILD_DEPENDENCY_OF",
                "relatedSpdxElement": spdx_id(c["how"].split(":", 1)[1]),
            }
        else:
            rel = {"spdxElementId": program_id, "relationshipType": c["how"], "relatedSpdxElement": spdx_id(c["name"])}
        relationships.append(rel)
    extracted = {}
    for c in components:
        for ref, (term, body) in c["extracted"].items():
            extracted.setdefault(ref, {"licenseId": ref, "name": term, "extractedText": body})
    doc = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": "%s-%s-%s" % (program, version, os_name),
        "documentNamespace": "",
        "creationInfo": {
            "created": created,
            "creators": ["Organization: Tovrin", "Tool: tovc-notices"],
        },
        "packages": packages,
        "relationships": relationships,
    }
    if extracted:
        doc["hasExtractedLicensingInfos"] = [extracted[k] for k in sorted(extracted)]
    # The namespace names this exact content: the same inputs give the same
    # document, different ones a different namespace.
    digest = hashlib.sha256(json.dumps(doc, sort_keys=True).encode()).hexdigest()[:16]
    doc["documentNamespace"] = "https://spdx.tovrin.invalid/%s/%s/%s-%s" % (program, os_name, version, digest)
    return json.dumps(doc, indent=2, ensure_ascii=False) + "\n"


def cpp_source(notices_path, text):
    """notices::Text() over the notices file, which the assembler takes in
    whole. The text's digest in the source makes any change to the text a
    change to the source, for the build and for ccache."""
    digest = hashlib.sha256(text.encode("utf-8")).hexdigest()
    path = os.path.abspath(notices_path).replace("\\", "\\\\").replace('"', '\\"')
    return (
        "// Made at build time by scripts/notices.py; do not edit.\n"
        '#include "notices/notices.h"\n\n'
        'asm(R"(\n'
        "  .section .rodata.tovc_notices, \"a\"  # sha256 %s\n"
        "tovc_notices_begin:\n"
        '  .incbin "%s"\n'
        "tovc_notices_end:\n"
        "  .previous\n"
        ')");\n\n'
        'extern "C" const char tovc_notices_begin[], tovc_notices_end[];\n\n'
        "namespace tovc::notices {\n\n"
        "std::string_view Text() {\n"
        "  return {tovc_notices_begin, static_cast<std::size_t>(tovc_notices_end - tovc_notices_begin)};\n"
        "}\n\n"
        "}  // namespace tovc::notices\n"
    ) % (digest, path)


def creation_time(root):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch and root:
        epoch = (run("git", "-C", root, "log", "-1", "--format=%ct") or "").strip()
    stamp = datetime.fromtimestamp(int(epoch or 0), tz=timezone.utc)
    return stamp.strftime("%Y-%m-%dT%H:%M:%SZ")


def write_if_changed(path, content):
    # An unchanged file keeps its time, so that nothing relinks for nothing.
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except OSError:
        pass
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write(content)


def lock_components(args):
    if not args.lock:
        return []
    with open(args.lock, encoding="utf-8") as f:
        archives = json.load(f)["archives"]
    build_only = dict(item.split("=", 1) for item in args.build_only)
    out = []
    for entry in archives:
        if args.os not in entry["targets"]:
            continue
        c = archive_component(entry, args.licenses)
        if entry["name"] in build_only:
            c["how"] = "BUILD_DEPENDENCY_OF:" + build_only[entry["name"]]
        elif entry["name"] in args.compiled_in:
            c["how"] = "CONTAINS"
        out.append(c)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--os", required=True, choices=["windows", "linux"])
    ap.add_argument("--lock", help="deps.lock.json; its archives for --os are linked statically")
    ap.add_argument("--licenses", help="folder of the archives' licence texts, <name>/<file>")
    ap.add_argument("--build-only", action="append", default=[], metavar="NAME=PARENT",
                    help="an archive only used to build PARENT: in the bill of materials, not in the notices")
    ap.add_argument("--compiled-in", action="append", default=[], metavar="NAME",
                    help="an archive compiled into the program from its headers rather than linked as a library")
    ap.add_argument("--static-deb", action="append", default=[], help="Debian package linked statically")
    ap.add_argument("--header-deb", action="append", default=[], help="Debian package compiled in from headers")
    ap.add_argument("--shared-deb", action="append", default=[], help="Debian package linked as a shared library")
    ap.add_argument("--conclude", action="append", default=[], metavar="PACKAGE=EXPRESSION",
                    help="the licence concluded for what the program takes from a Debian package")
    ap.add_argument("--root", help="the source tree, whose last commit dates the document")
    ap.add_argument("--notices", required=True)
    ap.add_argument("--spdx", required=True)
    ap.add_argument("--cpp", help="also write the notices as a C++ source for notices::Text()")
    args = ap.parse_args()

    concluded = dict(item.split("=", 1) for item in args.conclude)
    components = lock_components(args)
    for how, packages in (("STATIC_LINK", args.static_deb), ("CONTAINS", args.header_deb),
                          ("DYNAMIC_LINK", args.shared_deb)):
        components += [debian_component(p, how, concluded.get(p)) for p in packages]
    in_program = [c for c in components if not c["how"].startswith("BUILD_DEPENDENCY_OF:")]
    text = notices_text(args.program, args.version, args.os, in_program)
    write_if_changed(args.notices, text)
    write_if_changed(args.spdx, spdx_document(args.program, args.version, args.os, components,
                                              creation_time(args.root)))
    if args.cpp:
        write_if_changed(args.cpp, cpp_source(args.notices, text))


if __name__ == "__main__":
    try:
        main()
    except Failure as e:
        sys.exit("notices.py: %s" % e)
