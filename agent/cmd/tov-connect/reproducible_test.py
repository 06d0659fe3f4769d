#!/usr/bin/env python3
"""Checks a built Windows program for what makes two builds of one commit differ.

reproducible_test.py <exe> [<folder> …]: fails when a time stamp in the
program's headers or directories is not 0 (link time), or when the bytes hold
the name of one of the folders given, of ~/.cache or of /tmp/, in UTF-8 or
UTF-16 (the build machine's folders, from __FILE__, std::source_location or a
library's own build).
"""
import os
import struct
import sys

EXPORT, IMPORT, RESOURCE, DEBUG, DELAY_IMPORT = 0, 1, 2, 6, 13


class Image:
    def __init__(self, data):
        self.data = data
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        coff = pe + 4
        _, sections, self.time_stamp = struct.unpack_from("<HHI", data, coff)
        (optional_size,) = struct.unpack_from("<H", data, coff + 16)
        optional = coff + 20
        (magic,) = struct.unpack_from("<H", data, optional)
        directories = optional + (112 if magic == 0x20B else 96)
        (count,) = struct.unpack_from("<I", data, directories - 4)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def directory(self, index):
        """The file offset and size of a data directory, or None when absent."""
        if index >= len(self.directories) or self.directories[index][0] == 0:
            return None
        rva, size = self.directories[index]
        return self.offset(rva), size

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def descriptors(self, index, size):
        """Offsets of a zero-terminated table's entries."""
        found = self.directory(index)
        if not found:
            return
        at = found[0]
        while any(self.data[at:at + size]):
            yield at
            at += size

    def time_stamps(self):
        """Every time stamp the image carries, with where it is."""
        yield "file header", self.time_stamp
        if found := self.directory(EXPORT):
            yield "export directory", self.u32(found[0] + 4)
        for at in self.descriptors(IMPORT, 20):
            yield f"import descriptor at {at:#x}", self.u32(at + 4)
        for at in self.descriptors(DELAY_IMPORT, 32):
            yield f"delay-import descriptor at {at:#x}", self.u32(at + 28)
        if found := self.directory(DEBUG):
            for at in range(found[0], found[0] + found[1], 28):
                yield f"debug directory entry at {at:#x}", self.u32(at + 4)
        if found := self.directory(RESOURCE):
            yield from self.resource_stamps(found[0], 0)

    def resource_stamps(self, base, relative):
        at = base + relative
        yield f"resource directory at {at:#x}", self.u32(at + 4)
        named, numbered = struct.unpack_from("<HH", self.data, at + 12)
        for entry in range(at + 16, at + 16 + 8 * (named + numbered), 8):
            target = self.u32(entry + 4)
            if target & 0x80000000:
                yield from self.resource_stamps(base, target & 0x7FFFFFFF)


def context(data, at):
    """The printable text around a match, to tell where it came from."""
    start, end = at, at
    while start > 0 and 32 <= data[start - 1] < 127:
        start -= 1
    while end < len(data) and 32 <= data[end] < 127:
        end += 1
    return data[start:end].decode("ascii", "replace")


def path_matches(data, folders):
    for folder in folders:
        for encoding in ("utf-8", "utf-16-le"):
            needle = folder.encode(encoding)
            at = data.find(needle)
            if at >= 0:
                yield f"{folder} ({encoding}) at {at:#x}: {context(data, at)!r}"


def main():
    exe, *folders = sys.argv[1:]
    folders += [os.path.expanduser("~/.cache/"), "/tmp/"]
    # The same folder may also be reached through a link.
    folders += [os.path.join(os.path.realpath(folder), "") if folder.endswith("/") else os.path.realpath(folder)
                for folder in folders]
    folders = sorted({folder for folder in folders if folder not in ("", "/")})
    with open(exe, "rb") as f:
        data = f.read()
    problems = [f"time stamp {value:#x} in the {where}" for where, value in Image(data).time_stamps() if value]
    problems += [f"build path {match}" for match in path_matches(data, folders)]
    for problem in problems:
        print(problem)
    if problems:
        sys.exit(f"{exe}: {len(problems)} things that differ between builds")
    print(f"{exe}: no time stamps, none of {', '.join(folders)}")


if __name__ == "__main__":
    main()
