#!/usr/bin/env python3
"""Tests of scripts/deps.py: a small archive taken from the local folder or
downloaded from a server on loopback (packed as upstream would, with another
top folder, the excluded paths and other gzip bytes), each checked against a
lock of its own; and the project's lock against the archives beside it."""

import gzip
import hashlib
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
DEPS = os.path.join(HERE, "deps.py")
ROOT = os.path.dirname(HERE)

# path -> (bytes, executable) or a symbolic link's target text
TREE = {
    "LICENSE": (b"Permission is hereby granted.\n", False),
    "configure": (b"#!/bin/sh\necho configured\n", True),
    "src/demo.c": (b"int demo(void) { return 1; }\n", False),
    "include/demo.h": "../src/demo.h",
    "tests/data/big.bin": (b"\0" * 4096, False),
}
EXCLUDE = ["tests/data"]
URL_PATH = "test/demo/archive/v1.0.tar.gz"


def expected_digest(tree):
    """treeSha256 as deps.lock.json's comment defines it."""
    lines = []
    for path, item in tree.items():
        if any(path == e or path.startswith(e + "/") for e in EXCLUDE):
            continue
        if isinstance(item, str):
            lines.append((path, "l", hashlib.sha256(item.encode()).hexdigest()))
        else:
            lines.append((path, "x" if item[1] else "-", hashlib.sha256(item[0]).hexdigest()))
    text = "".join(f"{kind} {digest} {path}\n" for path, kind, digest in sorted(lines))
    return hashlib.sha256(text.encode()).hexdigest()


def pack(tree, top, path, level, mtime):
    """A .tar.gz of tree below the folder top, as git archive makes them."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT) as tar:
        folders = {top} | {f"{top}/{p.rsplit('/', 1)[0]}" for p in tree if "/" in p and not p.startswith("../")}
        for folder in sorted(folders):
            info = tarfile.TarInfo(folder)
            info.type, info.mode, info.mtime = tarfile.DIRTYPE, 0o775, mtime
            tar.addfile(info)
        for name, item in tree.items():
            info = tarfile.TarInfo(name if name.startswith("../") else f"{top}/{name}")
            info.mtime = mtime
            if isinstance(item, str):
                info.type, info.linkname, info.mode = tarfile.SYMTYPE, item, 0o777
                tar.addfile(info)
            else:
                info.size, info.mode = len(item[0]), 0o775 if item[1] else 0o664
                tar.addfile(info, io.BytesIO(item[0]))
    with open(path, "wb") as f:
        f.write(gzip.compress(raw.getvalue(), compresslevel=level, mtime=mtime))


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """A static file server on loopback that records what it was asked."""

    def __init__(self, folder):
        self.requests = []
        requests = self.requests

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=folder, **kwargs)

            def log_message(self, *args):
                requests.append(self.path)

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever)
        self.thread.start()
        self.base = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def stop(self):
        self.httpd.shutdown()
        self.thread.join()
        self.httpd.server_close()


class Fetch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="deps-test-")
        self.addCleanup(shutil.rmtree, self.dir)
        for sub in ("local", "served", "cache", "tmp", "out"):
            os.makedirs(self.path(sub))
        self.local = self.path("local", "demo-1.0.tar.gz")
        kept = {p: v for p, v in TREE.items() if not p.startswith("tests/data")}
        pack(kept, "demo-1.0", self.local, level=9, mtime=1_700_000_000)
        self.served = self.path("served", URL_PATH)
        os.makedirs(os.path.dirname(self.served))
        self.serve(TREE)
        lock = {
            "archives": [
                {
                    "name": "demo",
                    "version": "1.0",
                    "file": "demo-1.0.tar.gz",
                    "sha256": sha256_of(self.local),
                    "treeSha256": expected_digest(TREE),
                    "commit": "0123456789abcdef0123456789abcdef01234567",
                    "url": "https://github.com/" + URL_PATH,
                    "exclude": EXCLUDE,
                    "licenseFiles": ["LICENSE"],
                    "targets": ["t"],
                }
            ]
        }
        with open(self.path("deps.lock.json"), "w") as f:
            json.dump(lock, f)
        self.server = Server(self.path("served"))
        self.addCleanup(self.server.stop)
        self.env = dict(
            os.environ,
            TOVC_DEPS_LOCK=self.path("deps.lock.json"),
            TOVC_DEPS_DIR=self.path("local"),
            TOVC_DEPS_CACHE=self.path("cache"),
            TOVC_DEPS_URL_BASE=self.server.base,
            TMPDIR=self.path("tmp"),
        )

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def serve(self, tree, top="demo-0123456789abcdef0123456789abcdef01234567"):
        pack(tree, top, self.served, level=1, mtime=1_600_000_000)

    def run_deps(self, *args):
        return subprocess.run(
            [sys.executable, DEPS, *args], env=self.env, capture_output=True, text=True, timeout=60
        )

    def fetch(self):
        return self.run_deps("fetch", "t", self.path("out"))

    def assert_fetched(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)
        top = self.path("out", "demo-1.0")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["demo-1.0"])
        self.assertFalse(os.path.exists(os.path.join(top, "tests")))
        for name, item in TREE.items():
            if name.startswith("tests/data"):
                continue
            if isinstance(item, str):
                self.assertEqual(os.readlink(os.path.join(top, name)), item)
            else:
                with open(os.path.join(top, name), "rb") as f:
                    self.assertEqual(f.read(), item[0], name)
                self.assertEqual(os.access(os.path.join(top, name), os.X_OK), item[1], name)

    def assert_refused(self, result, words):
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertIn(words, result.stderr)
        self.assertEqual(result.stderr.count("\n"), 1, result.stderr)
        self.assertEqual(os.listdir(self.path("out")), [])

    def assert_nothing_left_behind(self):
        self.assertEqual(os.listdir(self.path("tmp")), [])
        downloads = self.path("cache", "downloads")
        left = [f for f in os.listdir(downloads) if f.startswith(".")] if os.path.isdir(downloads) else []
        self.assertEqual(left, [])
        self.assertEqual([f for f in os.listdir(self.path("out")) if f.startswith(".")], [])

    def test_local_archive_is_used_when_present(self):
        self.assert_fetched(self.fetch())
        self.assertEqual(self.server.requests, [])
        result = self.run_deps("licenses", "t", self.path("out"), self.path("licenses"))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("licenses", "demo", "LICENSE"), "rb") as f:
            self.assertEqual(f.read(), TREE["LICENSE"][0])
        self.assert_nothing_left_behind()

    def test_local_archive_that_differs_is_refused_without_a_download(self):
        changed = dict(TREE, **{"src/demo.c": (b"int demo(void) { return 2; }\n", False)})
        pack(changed, "demo-1.0", self.local, level=9, mtime=1_700_000_000)
        self.assert_refused(self.fetch(), "does not match deps.lock.json")
        self.assertEqual(self.server.requests, [])
        self.assert_nothing_left_behind()

    def test_download_is_used_when_its_files_match(self):
        os.unlink(self.local)
        self.assert_fetched(self.fetch())
        self.assertEqual(self.server.requests, ["/" + URL_PATH])
        # The checked download is kept: the next fetch needs no network.
        self.env["TOVC_DEPS_URL_BASE"] = f"http://127.0.0.1:{closed_port()}/"
        shutil.rmtree(self.path("out"))
        self.assert_fetched(self.fetch())
        self.assertEqual(self.server.requests, ["/" + URL_PATH])
        self.assert_nothing_left_behind()

    def test_download_that_differs_is_refused(self):
        os.unlink(self.local)
        cases = {
            "one file changed": dict(TREE, **{"src/demo.c": (b"int demo(void) { return 2; }\n", False)}),
            "a file added": dict(TREE, **{"src/extra.c": (b"\n", False)}),
            "an execute bit lost": dict(TREE, configure=(TREE["configure"][0], False)),
            "a link retargeted": dict(TREE, **{"include/demo.h": "/etc/passwd"}),
            "a file outside the folder": dict(TREE, **{"../escaped": (b"x", False)}),
        }
        for name, tree in cases.items():
            with self.subTest(name):
                self.serve(tree)
                result = self.fetch()
                self.assertEqual(result.returncode, 3, result.stderr)
                self.assertEqual(os.listdir(self.path("out")), [])
                self.assertEqual(os.listdir(self.path("cache", "downloads")), [])
                self.assertFalse(os.path.exists(os.path.join(self.dir, "escaped")))
                self.assert_nothing_left_behind()
        self.serve(cases["one file changed"])
        self.assert_refused(self.fetch(), "differ from those deps.lock.json names for demo")

    def test_missing_archive_without_a_reachable_url_says_so_in_one_sentence(self):
        os.unlink(self.local)
        base = f"http://127.0.0.1:{closed_port()}/"
        self.env["TOVC_DEPS_URL_BASE"] = base
        result = self.fetch()
        self.assert_refused(
            result, f"build-deps: demo-1.0.tar.gz is in neither {self.path('local')} nor reachable at {base}{URL_PATH} ("
        )
        self.assertTrue(
            result.stderr.endswith(
                "put the archives there (see the README) or name their folder with TOVC_DEPS_DIR.\n"
            )
        )
        self.assert_nothing_left_behind()

    def test_tree_digest_ignores_top_folder_compression_and_excluded_paths(self):
        for archive in (self.local, self.served):
            result = self.run_deps("tree-digest", archive, "demo")
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(result.stdout.strip(), expected_digest(TREE))
        self.assert_nothing_left_behind()


class ProjectLock(unittest.TestCase):
    """deps.lock.json against the archives beside the project, when there."""

    def test_each_local_archive_matches_its_entry(self):
        local = os.environ.get("TOVC_DEPS_DIR") or os.path.join(ROOT, "..", "shared", "deps")
        with open(os.path.join(ROOT, "deps.lock.json")) as f:
            entries = json.load(f)["archives"]
        present = [e for e in entries if os.path.isfile(os.path.join(local, e["file"]))]
        if not present:
            self.skipTest(f"no archives in {local}")
        for entry in present:
            with self.subTest(entry["name"]):
                archive = os.path.join(local, entry["file"])
                self.assertEqual(sha256_of(archive), entry["sha256"])
                result = subprocess.run(
                    [sys.executable, DEPS, "tree-digest", archive],
                    capture_output=True,
                    text=True,
                    timeout=60,
                )
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.strip(), entry["treeSha256"])


if __name__ == "__main__":
    unittest.main()
