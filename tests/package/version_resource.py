#!/usr/bin/env python3
"""Reads the version resource of a Windows zip's bin/ZORVEKA.dll back, as
Windows' GetFileVersionInfo and VerQueryValue would, prints it, and fails
unless its fixed part and its strings carry VERSION, ProductName ZORVEKA
and the license (its SPDX identifier LICENSE).

usage: version_resource.py ZIP VERSION LICENSE
"""
import struct
import sys
import zipfile

RT_VERSION = 16


def sections_and_resource_rva(image):
    """Returns the section table and the resource directory's RVA."""
    (pe,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    # The data directories follow the fixed fields: 96 bytes in PE32, 112 in PE32+.
    directories = optional + (96 if magic == 0x10B else 112)
    (resource_rva,) = struct.unpack_from("<I", image, directories + 2 * 8)
    sections = []
    for index in range(count):
        entry = optional + optional_size + 40 * index
        size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", image, entry + 8)
        sections.append((rva, max(size, raw_size), raw_offset))
    return sections, resource_rva


def offset_of(sections, rva):
    for start, size, raw in sections:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError(f"RVA {rva:#x} is in no section")


def version_block(image):
    """The bytes of the first RT_VERSION resource (type, then name, then language)."""
    sections, root_rva = sections_and_resource_rva(image)
    if root_rva == 0:
        raise ValueError("no resource directory")
    root = offset_of(sections, root_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", image, directory + 12)
        for index in range(named + numbered):
            ident, target = struct.unpack_from("<II", image, directory + 16 + 8 * index)
            yield ident, target

    def subdirectory(target):
        if not target & 0x80000000:
            raise ValueError("resource leaf where a directory was expected")
        return root + (target & 0x7FFFFFFF)

    for ident, target in entries(root):
        if ident == RT_VERSION:
            names = subdirectory(target)
            _, name_target = next(entries(names))
            _, language_target = next(entries(subdirectory(name_target)))
            data_rva, data_size = struct.unpack_from("<II", image, root + language_target)
            start = offset_of(sections, data_rva)
            return image[start:start + data_size]
    raise ValueError("no version resource")


def parse_node(block, at):
    """One VS_VERSIONINFO-style node: (key, value bytes, text?, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", block, at)
    end = at + length
    key_end = block.index(b"\0\0", at + 6)
    while (key_end - at - 6) % 2:
        key_end = block.index(b"\0\0", key_end + 1)
    key = block[at + 6:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    value_bytes = value_length * 2 if is_text else value_length
    value = block[value_at:value_at + value_bytes]
    children = []
    child = (value_at + value_bytes + 3) & ~3
    while child < end:
        node = parse_node(block, child)
        children.append(node)
        child = (node[4] + 3) & ~3
    return key, value, is_text, children, end


def main():
    zip_path, version, license_id = sys.argv[1:4]
    with zipfile.ZipFile(zip_path) as archive:
        image = archive.read("bin/ZORVEKA.dll")
    key, fixed, _, children, _ = parse_node(version_block(image), 0)
    failures = []
    if key != "VS_VERSION_INFO":
        failures.append(f"root key {key!r}")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        failures.append(f"fixed file info signature {signature:#x}")

    def dotted(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    print(f"fixed: file {dotted(file_ms, file_ls)}, product {dotted(product_ms, product_ls)}")
    for name, numbers in (("file", dotted(file_ms, file_ls)), ("product", dotted(product_ms, product_ls))):
        if numbers != version + ".0":
            failures.append(f"fixed {name} version {numbers}, expected {version}.0")

    strings = {}
    for child_key, _, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for table_key, _, _, values, _ in tables:
                for value_key, value, _, _, _ in values:
                    strings[value_key] = value.decode("utf-16-le").rstrip("\0")
                    print(f"{table_key} {value_key}: {strings[value_key]}")
    expected = {
        "FileVersion": version,
        "ProductVersion": version,
        "ProductName": "ZORVEKA",
        "OriginalFilename": "ZORVEKA.dll",
        "License": license_id,
    }
    for value_key, wanted in expected.items():
        if strings.get(value_key) != wanted:
            failures.append(f"{value_key} is {strings.get(value_key)!r}, expected {wanted!r}")
    if f"{license_id} license" not in strings.get("LegalCopyright", ""):
        failures.append(f"LegalCopyright does not name the {license_id} license")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
