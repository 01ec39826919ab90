#!/usr/bin/env python3
"""Zip fixtures of Mavik firmware packages, written byte by byte from the
zip format (local headers, central directory, end record; stored or deflated
entries), so that names can be any bytes: backslashes, CP932 without the
UTF-8 flag, "../x", absolute and drive-letter names, duplicates.

  mavik_zip.py make KIND OUT [ARG]   writes the fixture KIND to OUT
  mavik_zip.py tree DIR              prints the tree below DIR, sorted:
                                     "d NAME" per folder, "f NAME SIZE MD5 MODE"
                                     per file (NAME as hex of its bytes when
                                     it is not printable ASCII, MODE octal)
  mavik_zip.py kinds                 lists the kinds
  mavik_zip.py descs DIR             writes every description form to
                                     DIR/FORM.xml and what the reboot rewrite
                                     must make of it to DIR/FORM.want (no
                                     .want: the rewrite must refuse it)
  mavik_zip.py reboot FILE...        parses each FILE with python's XML
                                     parser and prints "FILE REBOOT <value>"
                                     per REBOOT_AFTER_UPDATE element
  mavik_zip.py forms                 lists the description forms

Kinds (ARG where one is taken):
  plain         folder entries "dir/" and "dir/sub/", "dir/sub/b.bin", a file
                two folders deep without folder entries, an empty file, text
  backslash     plain with every "/" written as "\\"
  cp932         names in CP932 (Shift-JIS) without the UTF-8 flag, one of
                them with 0x5C as a second byte
  cp932ok       the same without that name
  unsafe NAME   "first.txt", then an entry named NAME (hex of its bytes)
  big MIB       one entry of MIB MiB of zeros, deflated
  dup           "d.txt" twice: "one", then "two"
  damaged       "good.txt", then a deflated entry with broken data
  badcrc        "good.txt", then a stored entry whose CRC does not match
  longname      an entry whose name is 600 bytes long
  match         entries for the single-file extraction: a folder copy of the
                description, a firmware file, the description under other
                names and capitals
  files NAME=SIZE...   files of SIZE bytes ((i * 7 + len(NAME)) % 256)
  package FORM [NAME=SIZE...]  a whole package: the description in FORM,
                "fw.bin", "data/dsp.bin" and the files given as for files
  bad DEFECT    a package with one defect: bomb (a 300 MiB entry of zeros,
                its true size recorded), badcrc, damaged, sizelie (an entry
                recorded 100 bytes longer than it is, CRC right), truncated
                (cut before its central directory), nodesc, noversion, slip
                (an entry "../evil.txt"), sjis2f (a name with a CP932 lead
                byte followed by "/"), longname, reboot (VALUE="yes")
"""
import hashlib
import os
import struct
import sys
import zlib

FLAG_UTF8 = 0x800


def pattern(size, seed):
    return bytes((i * 7 + seed) % 256 for i in range(size))


class Writer:
    def __init__(self):
        self.body = b""
        self.central = b""
        self.count = 0

    def add(self, name, data, deflate=True, flags=0, crc=None, corrupt=False):
        """name: bytes as they stand in the archive."""
        crc = zlib.crc32(data) if crc is None else crc
        if deflate:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed = packer.compress(data) + packer.flush()
            method = 8
        else:
            packed, method = data, 0
        if corrupt:
            # Bits that no deflate stream of this data has: an invalid block type.
            packed = b"\xff" * 4 + packed[4:]
        offset = len(self.body)
        attrs = (0o40755 << 16) | 0x10 if name.endswith(b"/") else (0o100644 << 16)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21,
                            crc & 0xFFFFFFFF, len(packed), len(data), len(name), 0)
        self.body += local + name + packed
        self.central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, flags, method, 0,
                                    0x21, crc & 0xFFFFFFFF, len(packed), len(data), len(name),
                                    0, 0, 0, 0, attrs, offset) + name
        self.count += 1

    def add_stream(self, name, chunks, size, crc):
        """A deflated entry from chunks of data, recorded with size and crc."""
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = b"".join(packer.compress(c) for c in chunks) + packer.flush()
        offset = len(self.body)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0x21,
                            crc & 0xFFFFFFFF, len(packed), size & 0xFFFFFFFF, len(name), 0)
        self.body += local + name + packed
        self.central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, 8, 0,
                                    0x21, crc & 0xFFFFFFFF, len(packed), size & 0xFFFFFFFF,
                                    len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
        self.count += 1

    def folder(self, name):
        self.add(name, b"", deflate=False)

    def bytes(self):
        end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, self.count, self.count,
                          len(self.central), len(self.body), 0)
        return self.body + self.central + end


PLAIN = [
    (b"dir/", None),
    (b"dir/sub/", None),
    (b"dir/sub/b.bin", pattern(3000, 1)),
    (b"x/y/z.bin", pattern(700, 2)),
    (b"empty.bin", b""),
    (b"top.txt", b"top level\r\nsecond line\n"),
]

CP932 = [
    ("ファーム/更新.bin".encode("cp932"), pattern(100, 3)),
    ("表a/b.bin".encode("cp932"), pattern(50, 4)),  # 0x95 0x5C: the trail byte is a backslash
    ("データ/".encode("cp932"), None),
]

MATCH = [
    (b"sub/updater_contents.xml", b"<in-folder/>"),
    (b"fw.bin", pattern(600, 5)),
    (b"UPDATER_CONTENTS_v2.xml", b"<v2/>"),
    (b"updater_contents.xml", b"<plain/>"),
    (b"data/Fw.BIN", pattern(80, 6)),
]


# The description: a comment that holds the marker text (never an element),
# non-ASCII text, and the REBOOT_AFTER_UPDATE element of the form.
TEMPLATE = (
    '<?xml version="1.0" encoding="{enc}"?>\r\n'
    '<!-- Mavik \u66f4\u65b0 \u2013 <REBOOT_AFTER_UPDATE VALUE="1"/> -->\r\n'
    "<MAVIK-D>\r\n"
    "  <ATTRIBUTE>\r\n"
    '    <UPDATE_PACKAGE_VERSION VALUE="1.20"/>\r\n'
    "    {reboot}\r\n"
    "  </ATTRIBUTE>\r\n"
    '  <DATA_FILE><MODULE_NAME VALUE="Firm"/><FILE_VERSION VALUE="1.20"/></DATA_FILE>\r\n'
    "</MAVIK-D>\r\n")

PLAIN_REBOOT = '<REBOOT_AFTER_UPDATE VALUE="1"/>'
LAYOUT_REBOOT = "<REBOOT_AFTER_UPDATE\r\n\tVALUE\t=\r\n  '1' />"

# FORM: (encoding, BOM, element before, element after; None: refused)
FORMS = {
    "utf8": ("utf-8", False, PLAIN_REBOOT, '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "utf8bom": ("utf-8", True, PLAIN_REBOOT, '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "utf16le": ("utf-16-le", True, PLAIN_REBOOT, '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "utf16be": ("utf-16-be", True, PLAIN_REBOOT, '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "blanks": ("utf-8", False, '<REBOOT_AFTER_UPDATE VALUE = "1"/>', '<REBOOT_AFTER_UPDATE VALUE = "0"/>'),
    "layout": ("utf-8", False, LAYOUT_REBOOT, LAYOUT_REBOOT.replace("'1'", "'0'")),
    "single": ("utf-8", False, "<REBOOT_AFTER_UPDATE VALUE='1'/>", "<REBOOT_AFTER_UPDATE VALUE='0'/>"),
    "attrfirst": ("utf-8", False, '<REBOOT_AFTER_UPDATE NOTE="a > b" VALUE="7"></REBOOT_AFTER_UPDATE>',
                  '<REBOOT_AFTER_UPDATE NOTE="a > b" VALUE="0"></REBOOT_AFTER_UPDATE>'),
    "charref": ("utf-8", False, '<REBOOT_AFTER_UPDATE VALUE="&#x31;"/>', '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "utf16layout": ("utf-16-le", True, LAYOUT_REBOOT, LAYOUT_REBOOT.replace("'1'", "'0'")),
    "longline": ("utf-8", False, " " * 100 + PLAIN_REBOOT, " " * 100 + '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "zero": ("utf-8", False, '<REBOOT_AFTER_UPDATE VALUE="0"/>', '<REBOOT_AFTER_UPDATE VALUE="0"/>'),
    "none": ("utf-8", False, "<OTHER VALUE=\"1\"/>", "<OTHER VALUE=\"1\"/>"),
    "word": ("utf-8", False, '<REBOOT_AFTER_UPDATE VALUE="yes"/>', None),
    "twodigits": ("utf-8", False, '<REBOOT_AFTER_UPDATE VALUE="10"/>', None),
    "novalue": ("utf-8", False, "<REBOOT_AFTER_UPDATE/>", None),
    "broken": ("utf-8", False, PLAIN_REBOOT + "<OPEN>", None),
}


def description(form, after=False):
    encoding, bom, before, rewritten = FORMS[form]
    element = rewritten if after else before
    if element is None:
        return None
    declared = "UTF-16" if encoding.startswith("utf-16") else "UTF-8"
    data = TEMPLATE.format(enc=declared, reboot=element).encode(encoding)
    if bom:
        data = "\ufeff".encode(encoding) + data
    return data


def package(w, form="utf8"):
    w.add(b"updater_contents.xml", description(form))
    w.add(b"fw.bin", pattern(2000, 11))
    w.add(b"data/dsp.bin", pattern(700, 12))


def bad(defect):
    w = Writer()
    if defect == "nodesc":
        w.add(b"fw.bin", pattern(2000, 11))
        return w.bytes()
    if defect == "noversion":
        w.add(b"updater_contents.xml", b'<MAVIK-D><ATTRIBUTE><OTHER VALUE="1"/></ATTRIBUTE></MAVIK-D>')
        w.add(b"fw.bin", pattern(2000, 11))
        return w.bytes()
    package(w, "word" if defect == "reboot" else "utf8")
    if defect == "bomb":
        chunk = bytes(1 << 20)
        crc = 0
        for _ in range(300):
            crc = zlib.crc32(chunk, crc)
        w.add_stream(b"bomb.bin", (chunk for _ in range(300)), 300 << 20, crc)
    elif defect == "badcrc":
        w.add(b"crc.bin", pattern(300, 8), deflate=False, crc=zlib.crc32(b"other"))
    elif defect == "damaged":
        w.add(b"broken.bin", pattern(5000, 7), corrupt=True)
    elif defect == "sizelie":
        data = pattern(3000, 9)
        w.add_stream(b"lie.bin", [data], len(data) + 100, zlib.crc32(data))
    elif defect == "slip":
        w.add(b"../evil.txt", b"evil")
    elif defect == "sjis2f":
        w.add(b"\x95/b.bin", b"x")
    elif defect == "longname":
        w.add(b"n" * 600, b"long")
    elif defect not in ("truncated", "reboot"):
        raise SystemExit("unknown defect " + defect)
    data = w.bytes()
    if defect == "truncated":
        data = data[:len(w.body) - 10]
    return data


def reboot_values(path):
    import xml.etree.ElementTree as ET
    return [e.get("VALUE") for e in ET.parse(path).getroot().iter("REBOOT_AFTER_UPDATE")]


def make(kind, args):
    w = Writer()
    if kind in ("plain", "backslash"):
        for name, data in PLAIN:
            if kind == "backslash":
                name = name.replace(b"/", b"\\")
            if data is None:
                w.folder(name)
            else:
                w.add(name, data, deflate=len(data) > 1000)
    elif kind in ("cp932", "cp932ok"):
        for name, data in CP932:
            if kind == "cp932ok" and b"\x95\x5c" in name:
                continue
            if data is None:
                w.folder(name)
            else:
                w.add(name, data)
    elif kind == "unsafe":
        w.add(b"first.txt", b"first")
        w.add(bytes.fromhex(args[0]), b"escaped")
    elif kind == "big":
        w.add(b"zeros.bin", bytes(int(args[0]) << 20))
    elif kind == "dup":
        w.add(b"d.txt", b"one")
        w.add(b"d.txt", b"two")
    elif kind == "damaged":
        w.add(b"good.txt", b"good")
        w.add(b"broken.bin", pattern(5000, 7), corrupt=True)
    elif kind == "badcrc":
        w.add(b"good.txt", b"good")
        w.add(b"crc.bin", pattern(300, 8), deflate=False, crc=zlib.crc32(b"other"))
    elif kind == "longname":
        w.add(b"n" * 600, b"long")
    elif kind == "match":
        for name, data in MATCH:
            w.add(name, data)
    elif kind == "package":
        package(w, args[0])
        for spec in args[1:]:
            name, size = spec.rsplit("=", 1)
            w.add(name.encode(), pattern(int(size), len(name)))
    elif kind == "bad":
        return bad(args[0])
    elif kind == "files":
        for spec in args:
            name, size = spec.rsplit("=", 1)
            w.add(name.encode(), pattern(int(size), len(name)))
    else:
        raise SystemExit("unknown kind " + kind)
    return w.bytes()


def shown(name):
    try:
        text = name.decode("ascii")
        if text.isprintable() and " " not in text:
            return text
    except UnicodeDecodeError:
        pass
    return "hex:" + name.hex()


def tree(root):
    lines = []
    root = os.fsencode(root)
    for folder, dirs, files in os.walk(root):
        for d in dirs:
            lines.append("d " + shown(os.path.relpath(os.path.join(folder, d), root)))
        for f in files:
            path = os.path.join(folder, f)
            with open(path, "rb") as fh:
                data = fh.read()
            mode = os.lstat(path).st_mode & 0o777
            lines.append("f %s %d %s %o" % (shown(os.path.relpath(path, root)), len(data),
                                            hashlib.md5(data).hexdigest(), mode))
    return sorted(lines)


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "make":
        with open(sys.argv[3], "wb") as fh:
            fh.write(make(sys.argv[2], sys.argv[4:]))
    elif len(sys.argv) == 3 and sys.argv[1] == "tree":
        for line in tree(sys.argv[2]):
            print(line)
    elif len(sys.argv) == 2 and sys.argv[1] == "kinds":
        print("plain backslash cp932 cp932ok unsafe big dup damaged badcrc longname match files package bad")
    elif len(sys.argv) == 2 and sys.argv[1] == "forms":
        print(" ".join(FORMS))
    elif len(sys.argv) == 3 and sys.argv[1] == "descs":
        for form in FORMS:
            for suffix, after in ((".xml", False), (".want", True)):
                data = description(form, after)
                if data is not None:
                    with open(os.path.join(sys.argv[2], form + suffix), "wb") as fh:
                        fh.write(data)
    elif len(sys.argv) >= 3 and sys.argv[1] == "reboot":
        for path in sys.argv[2:]:
            for value in reboot_values(path):
                print("%s REBOOT %s" % (path, value))
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
