#!/usr/bin/env python3
"""A zip archive written by python's zipfile whose entry names are raw bytes
(no UTF-8 flag), as archivers on Japanese systems write Shift-JIS names:
a second byte 0x5C (表, ソ) stays as it is.

  raw_name_zip.py OUT HEXNAME...

Each HEXNAME (the name's bytes in hex) becomes a stored entry whose data are
b"<" + name + b">"; a name ending in "/" (0x2F) becomes a folder entry.
"""
import sys
import zipfile


class RawNameInfo(zipfile.ZipInfo):
    """Writes its name's bytes unchanged in both headers."""

    def __init__(self, raw):
        super().__init__(raw.decode("latin-1"), date_time=(2024, 1, 1, 0, 0, 0))
        self.raw = raw

    def _encodeFilenameFlags(self):
        return self.raw, self.flag_bits


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    with zipfile.ZipFile(sys.argv[1], "w") as archive:
        for text in sys.argv[2:]:
            raw = bytes.fromhex(text)
            info = RawNameInfo(raw)
            if raw.endswith(b"/"):
                info.external_attr = (0o40755 << 16) | 0x10
                archive.writestr(info, b"")
            else:
                info.external_attr = 0o100644 << 16
                archive.writestr(info, b"<" + raw + b">")
    # Read back: the names must be the bytes asked for.
    with zipfile.ZipFile(sys.argv[1]) as archive:
        names = [i.filename.encode("cp437") for i in archive.infolist()]
    if names != [bytes.fromhex(t) for t in sys.argv[2:]]:
        raise SystemExit("names changed on the way: %r" % names)


if __name__ == "__main__":
    main()
