"""Zip archives written byte by byte, so a test can make the local headers
and the central directory say exactly what it wants, also when they
disagree. Tools that write zips (zip, Python's zipfile) keep the two in
step; a forged package must differ from an honest one in the one field the
test is about.

    items = [Item("lumenfield", program, mode=0o100755), Item("data/", b"")]
    forge = Forge()
    offsets = [forge.local(item) for item in items]
    for item, offset in zip(items, offsets):
        forge.listed(item, offset)
    forge.save(path)

or, for an archive whose two halves agree, write_plain(path, items).
Only what the installer reads is written: no ZIP64, no encryption, no extra
fields, a fixed time stamp.
"""

import dataclasses
import struct
import zlib

STORED = 0
DEFLATED = 8
# Bit 3: CRC-32 and sizes are 0 in the local header and follow the data in
# a data descriptor.
FLAG_DESCRIPTOR = 0x0008
FLAG_UTF8 = 0x0800

LOCAL_SIGNATURE = 0x04034B50
CENTRAL_SIGNATURE = 0x02014B50
END_SIGNATURE = 0x06054B50
DESCRIPTOR_SIGNATURE = 0x08074B50

# Version 2.0 made on Unix (host 3), so the upper half of the external
# attributes is a Unix mode.
MADE_BY = (3 << 8) | 20
NEEDED = 20
# 2026-01-02 03:04:06 in MS-DOS form.
DOS_TIME = (3 << 11) | (4 << 5) | (6 // 2)
DOS_DATE = ((2026 - 1980) << 9) | (1 << 5) | 2


@dataclasses.dataclass
class Item:
    """One member. `descriptor` is None (sizes in the local header),
    "signed" (a data descriptor that starts with 0x08074b50) or "bare"
    (the descriptor without its optional signature)."""
    name: str
    data: bytes
    mode: int = 0o100644
    method: int = DEFLATED
    descriptor: str = None

    def __post_init__(self):
        if self.name.endswith("/"):
            self.mode = 0o040755 if self.mode == 0o100644 else self.mode
            self.method = STORED
        if self.method == DEFLATED:
            packer = zlib.compressobj(6, zlib.DEFLATED, -15)
            self.packed = packer.compress(self.data) + packer.flush()
        else:
            self.packed = self.data
        self.crc = zlib.crc32(self.data)

    @property
    def flags(self):
        return FLAG_UTF8 | (FLAG_DESCRIPTOR if self.descriptor else 0)


def _name(value):
    return value if isinstance(value, bytes) else value.encode()


def local_record(item, name=None):
    """The local header, the data and the data descriptor of `item`;
    `name` stands in the header instead of the item's own name."""
    name = _name(item.name if name is None else name)
    in_header = (0, 0, 0) if item.descriptor else (item.crc, len(item.packed),
                                                   len(item.data))
    header = struct.pack("<IHHHHHIIIHH", LOCAL_SIGNATURE, NEEDED, item.flags,
                         item.method, DOS_TIME, DOS_DATE, *in_header, len(name), 0)
    record = header + name + item.packed
    if item.descriptor == "signed":
        record += struct.pack("<I", DESCRIPTOR_SIGNATURE)
    if item.descriptor:
        record += struct.pack("<III", item.crc, len(item.packed), len(item.data))
    return record


def central_record(item, offset, name=None, crc=None, method=None, size=None):
    """The central directory entry of `item` at local-header `offset`;
    the keyword arguments replace what the entry says about the item."""
    name = _name(item.name if name is None else name)
    header = struct.pack(
        "<IHHHHHHIIIHHHHHII", CENTRAL_SIGNATURE, MADE_BY, NEEDED, item.flags,
        item.method if method is None else method, DOS_TIME, DOS_DATE,
        item.crc if crc is None else crc, len(item.packed),
        len(item.data) if size is None else size, len(name), 0, 0, 0, 0,
        item.mode << 16, offset)
    return header + name


class Forge:
    """An archive put together record by record: local records in the
    order of local() calls, then the central directory in the order of
    listed() calls, then the end record."""

    def __init__(self):
        self.body = bytearray()
        self.directory = bytearray()
        self.entries = 0

    def local(self, item, name=None):
        """Appends the local record of `item`; answers its offset."""
        offset = len(self.body)
        self.body += local_record(item, name)
        return offset

    def raw(self, data):
        """Appends bytes that belong to no record; answers their offset."""
        offset = len(self.body)
        self.body += data
        return offset

    def listed(self, item, offset, **changes):
        """Lists `item` at `offset` in the central directory."""
        self.directory += central_record(item, offset, **changes)
        self.entries += 1

    def bytes(self):
        end = struct.pack("<IHHHHIIH", END_SIGNATURE, 0, 0, self.entries,
                          self.entries, len(self.directory), len(self.body), 0)
        return bytes(self.body) + bytes(self.directory) + end

    def save(self, path):
        with open(path, "wb") as file:
            file.write(self.bytes())


def write_plain(path, items):
    """An archive whose central directory lists every local record, in order."""
    forge = Forge()
    offsets = [forge.local(item) for item in items]
    for item, offset in zip(items, offsets):
        forge.listed(item, offset)
    forge.save(path)
