#!/usr/bin/env python3
"""deps.py: the third-party source archives named in deps.lock.json.

  deps.py fetch <target> <dest>        each archive <target> needs, unpacked
                                       into <dest>/<archive stem>/
  deps.py licenses <target> <src> <dest>
                                       copies each archive's licence files from
                                       <src>/<stem>/ to <dest>/<name>/
  deps.py key <target>                 the lock's entries for <target>, for a
                                       build cache's key
  deps.py tree-digest <archive> [<name>]
                                       the archive's treeSha256 (without the
                                       paths the lock entry <name>, by default
                                       the one whose file it is, excludes)

An archive comes from the local folder (TOVC_DEPS_DIR, default ../shared/deps
beside the project) when it is there, checked by its sha256; otherwise from
its upstream url, kept in TOVC_DEPS_CACHE/downloads (default
~/.cache/tovc-deps) and checked by its treeSha256 before anything of it is
unpacked. TOVC_DEPS_URL_BASE, for tests, replaces https://github.com/ in the
urls. Standard library only: it runs before anything is installed.
"""

import contextlib
import copy
import hashlib
import http.client
import json
import os
import shutil
import sys
import tarfile
import tempfile
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UPSTREAM = "https://github.com/"
DOWNLOAD_TIMEOUT = 60


class Refused(Exception):
    """A reason not to build from an archive, said in one sentence."""


def lock_path():
    return os.environ.get("TOVC_DEPS_LOCK") or os.path.join(ROOT, "deps.lock.json")


def load_lock():
    with open(lock_path(), encoding="utf-8") as f:
        return json.load(f)["archives"]


def entries_for(target):
    entries = [e for e in load_lock() if target in e["targets"]]
    if not entries:
        raise Refused(f"no archive in {lock_path()} is for the target {target!r}.")
    return entries


def stem(entry):
    return entry["file"].removesuffix(".tar.gz")


def local_dir():
    return os.path.abspath(os.environ.get("TOVC_DEPS_DIR") or os.path.join(ROOT, "..", "shared", "deps"))


def cache_dir():
    return os.path.abspath(os.environ.get("TOVC_DEPS_CACHE") or os.path.expanduser("~/.cache/tovc-deps"))


def url_of(entry):
    url = entry["url"]
    base = os.environ.get("TOVC_DEPS_URL_BASE")
    if base and url.startswith(UPSTREAM):
        url = base.rstrip("/") + "/" + url[len(UPSTREAM) :]
    return url


def file_sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


# --- the archive's tree -----------------------------------------------------


def relative_name(member, top):
    """The member's path below the archive's one top folder ("" for the
    folder itself)."""
    name = member.name.removeprefix("./").rstrip("/")
    if name == top:
        return ""
    if not name.startswith(top + "/"):
        raise Refused(f"{member.name} lies outside the archive's one top folder {top}.")
    rel = name[len(top) + 1 :]
    if rel.startswith("/") or ".." in rel.split("/"):
        raise Refused(f"{member.name} points outside the archive's folder.")
    return rel


def excluded(rel, excludes):
    return any(rel == e or rel.startswith(e + "/") for e in excludes)


def selected_members(tar, excludes):
    """(member, path below the top folder) for everything kept, in archive
    order; the top folder is the first member's."""
    top = None
    for member in tar:
        if top is None:
            top = member.name.removeprefix("./").split("/")[0]
        rel = relative_name(member, top)
        if rel and not excluded(rel, excludes):
            yield member, rel


def tree_line(tar, member, rel):
    if member.isreg():
        h = hashlib.sha256()
        with tar.extractfile(member) as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        kind = "x" if member.mode & 0o111 else "-"
    elif member.issym():
        h = hashlib.sha256(member.linkname.encode("utf-8", "surrogateescape"))
        kind = "l"
    elif member.isdir():
        return None
    else:
        raise Refused(f"{member.name} is neither a file, a folder nor a symbolic link.")
    return rel, f"{kind} {h.hexdigest()} {rel}\n"


def tree_digest(archive, excludes):
    """treeSha256: the SHA-256 of the lines "<kind> <sha256> <path>\\n", sorted
    by path, of every regular file and symbolic link below the archive's top
    folder except the excluded paths. kind is "x" for a file with an execute
    bit, "-" for another file and "l" for a link, whose sha256 is that of its
    target's text; paths are relative to the top folder. Folders themselves,
    owners, times and the compression do not count, so an upstream download
    of the same commit gives the same digest as our archive."""
    try:
        with tarfile.open(archive, "r|gz") as tar:
            lines = [tree_line(tar, m, rel) for m, rel in selected_members(tar, excludes)]
    except (tarfile.TarError, OSError, EOFError) as e:
        raise Refused(f"{os.path.basename(archive)} is not a readable .tar.gz archive ({e}).") from e
    text = "".join(line for _, line in sorted(line for line in lines if line))
    return hashlib.sha256(text.encode("utf-8", "surrogateescape")).hexdigest()


def unpack(archive, excludes, dest):
    """Unpacks the archive's top folder, without the excluded paths, as dest
    (which must not exist), through a scratch folder beside it."""
    scratch = tempfile.mkdtemp(prefix=".unpack-", dir=os.path.dirname(dest))
    try:
        with tarfile.open(archive, "r:gz") as tar:
            members = []
            for member, rel in selected_members(tar, excludes):
                member = copy.copy(member)
                member.name = rel
                members.append(member)
            # Python's own check of each member, where this Python has it.
            safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
            tar.extractall(scratch, members=members, **safe)
        os.rename(scratch, dest)
    except (tarfile.TarError, OSError, EOFError) as e:
        shutil.rmtree(scratch, ignore_errors=True)
        raise Refused(f"could not unpack {os.path.basename(archive)} ({e}).") from e
    except BaseException:
        shutil.rmtree(scratch, ignore_errors=True)
        raise


# --- where each archive comes from --------------------------------------------


def from_local(entry, path):
    got = file_sha256(path)
    if got != entry["sha256"]:
        raise Refused(
            f"{path} does not match {os.path.basename(lock_path())} "
            f"(sha256 {got}, expected {entry['sha256']}): refusing to build from it."
        )
    return path


def download(url, folder):
    """The file at url, in a new file in folder (the caller removes it)."""
    fd, part = tempfile.mkstemp(prefix=".download-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out, urllib.request.urlopen(url, timeout=DOWNLOAD_TIMEOUT) as response:
            shutil.copyfileobj(response, out, 1 << 20)
    except BaseException:
        os.unlink(part)
        raise
    return part


def from_upstream(entry):
    """The upstream archive, from the download cache or downloaded into it,
    once its tree matches the lock."""
    downloads = os.path.join(cache_dir(), "downloads")
    os.makedirs(downloads, exist_ok=True)
    kept = os.path.join(downloads, f"{entry['name']}-{entry['commit'][:12]}.tar.gz")
    if os.path.exists(kept):
        with contextlib.suppress(Refused):
            if tree_digest(kept, entry["exclude"]) == entry["treeSha256"]:
                return kept
        os.unlink(kept)  # damaged or stale: fetched again below
    url = url_of(entry)
    try:
        part = download(url, downloads)
    except (urllib.error.URLError, http.client.HTTPException, OSError, ValueError) as e:
        raise Refused(
            f"{entry['file']} is in neither {local_dir()} nor reachable at {url} ({e}): put the archives "
            f"there (see the README) or name their folder with TOVC_DEPS_DIR."
        ) from e
    try:
        got = tree_digest(part, entry["exclude"])
        if got != entry["treeSha256"]:
            raise Refused(
                f"the files downloaded from {url} differ from those {os.path.basename(lock_path())} names "
                f"for {entry['name']} (treeSha256 {got}, expected {entry['treeSha256']}): refusing them."
            )
        os.replace(part, kept)
    except BaseException:
        os.unlink(part)
        raise
    return kept


def fetch(target, dest):
    os.makedirs(dest, exist_ok=True)
    for entry in entries_for(target):
        local = os.path.join(local_dir(), entry["file"])
        archive = from_local(entry, local) if os.path.isfile(local) else from_upstream(entry)
        out = os.path.join(dest, stem(entry))
        shutil.rmtree(out, ignore_errors=True)
        unpack(archive, entry["exclude"], out)


def licenses(target, src, dest):
    for entry in entries_for(target):
        for name in entry["licenseFiles"]:
            path = os.path.join(src, stem(entry), name)
            if not os.path.isfile(path):
                raise Refused(f"{entry['file']} has no licence file {name}, which the lock names.")
            os.makedirs(os.path.join(dest, entry["name"]), exist_ok=True)
            shutil.copyfile(path, os.path.join(dest, entry["name"], name))


def key(target):
    print(json.dumps(entries_for(target), sort_keys=True, indent=1))


def tree_digest_command(archive, name=None):
    match = [e for e in load_lock() if (e["name"] == name if name else e["file"] == os.path.basename(archive))]
    if name and not match:
        raise Refused(f"no archive named {name!r} in {lock_path()}.")
    print(tree_digest(archive, match[0]["exclude"] if match else []))


COMMANDS = {
    "fetch": (fetch, 2),
    "licenses": (licenses, 3),
    "key": (key, 1),
    "tree-digest": (tree_digest_command, (1, 2)),
}


def main(argv):
    command = COMMANDS.get(argv[1]) if len(argv) > 1 else None
    counts = command and (command[1] if isinstance(command[1], tuple) else (command[1],))
    if not command or len(argv) - 2 not in counts:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        command[0](*argv[2:])
    except Refused as e:
        print(f"build-deps: {e}", file=sys.stderr)
        return 3
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
