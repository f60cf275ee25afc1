"""A publisher's own product, made the way the README tells a publisher to
make one: pictures, a product file, and the three `publish` commands
(keygen, installer, package). Another name, maker, colours, pictures and
key than the demo's, so that nothing of the demo can pass for it.

The files are written here; the commands are handed out as argument lists
with their standard input, for the caller to run where it tests them (on
this machine, or in a minimal system that sees the same paths).
"""

import os
import stat
import struct
import zlib

TOPIC = "P_Acme_01"
CORE = "C_Acme_01"
APP = "acme"
MAKER = "Acme"
PUBLISHER = "Acme Inc."
TITLE = "Acme Rocket Installer"
MENU_NAME = "Acme Rocket"
PASSWORD = "acme rocket secret"

WIDTH, HEIGHT = 360, 300
WINDOW_BG = (20, 24, 40)
# The picture: an orange top half over a green bottom half.
IMAGE_SIZE = (300, 150)
IMAGE_TOP = (230, 80, 20)
IMAGE_BOTTOM = (40, 180, 90)
BAR_SIZE = (300, 16)
BAR_Y = 170
BAR_EMPTY = (90, 90, 90)
BAR_FILLED = (250, 200, 0)
ICON_COLOUR = (200, 30, 30)


def png(width, height, colour_at):
    """The bytes of an RGB PNG file whose pixel (x, y) is colour_at(x, y)."""
    rows = b"".join(b"\0" + bytes(c for x in range(width) for c in colour_at(x, y))
                    for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def bmp(width, height, colour):
    """The bytes of a 24-bit BMP file of one colour."""
    row = bytes((colour[2], colour[1], colour[0])) * width
    row += b"\0" * (-len(row) % 4)
    pixels = row * height
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels),
                       2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0,
                               14 + len(info)) + info + pixels


def write(path, data):
    with open(path, "wb") as file:
        file.write(data)


class BrandedProduct:
    def __init__(self, folder, port):
        self.folder = folder
        self.keys = os.path.join(folder, "keys")
        self.product_file = os.path.join(folder, "acme.ini")
        self.app = os.path.join(folder, "app")
        os.makedirs(os.path.join(folder, "pictures"))
        half = IMAGE_SIZE[1] // 2
        write(os.path.join(folder, "pictures", "acme.png"),
              png(*IMAGE_SIZE, lambda x, y: IMAGE_TOP if y < half else IMAGE_BOTTOM))
        write(os.path.join(folder, "pictures", "bar.bmp"), bmp(*BAR_SIZE, BAR_EMPTY))
        write(os.path.join(folder, "pictures", "bar-filled.png"),
              png(*BAR_SIZE, lambda x, y: BAR_FILLED))
        write(os.path.join(folder, "pictures", "icon.png"),
              png(48, 48, lambda x, y: ICON_COLOUR))
        with open(self.product_file, "w") as file:
            file.write(self.product_text(port))
        os.makedirs(self.app)
        program = os.path.join(self.app, APP)
        with open(program, "w") as file:
            file.write("#!/bin/sh\necho 'Acme Rocket'\n")
        os.chmod(program, 0o755)

    @staticmethod
    def product_text(port):
        colour = ",".join
        return f"""# Acme's product, branded onto the shipped installer.
UserAgent = Acme Rocket Installer
InetHost = 127.0.0.1:{port}
TopicName = {TOPIC}
CoreName = {CORE}
AppFilename = {APP}
MakerName = {MAKER}
Width = {WIDTH}
Height = {HEIGHT}
WindowBackground = yes
WindowBG = {colour(map(str, WINDOW_BG))}
WindowBorder = {colour(map(str, WINDOW_BG))}
SupportLine = Call Acme support at +1 555 0100.
TitleText = {TITLE}
ShortcutFolderName = Acme
ShortcutName = {MENU_NAME}.desktop
UninstallerShortcutName = Uninstall {MENU_NAME}.desktop
UninstallName = {MENU_NAME}
VersionMajor = 2
AboutURL = https://acme.example/
ProgBarY = {BAR_Y}
StatusRect = 200,20,60,20
StatusFontSize = 15
Image = pictures/acme.png
ProgBarBG = pictures/bar.bmp
ProgBarFill = pictures/bar-filled.png
Icon = pictures/icon.png
PublicKey = keys/publisher.pub
"""

    # -- the publisher's three commands -------------------------------
    def keygen(self, publish, keys=None, password=True):
        """The key pair, encrypted by default (the password on standard
        input, as from a script)."""
        if not password:
            return [publish, "keygen", "--out", keys, "--without-password"], None
        return [publish, "keygen", "--out", keys or self.keys], PASSWORD + "\n"

    def installer(self, publish, out, source):
        """The branded installer, from `source` (None: the shipped one
        beside `publish`)."""
        argv = [publish, "installer", "--product", self.product_file, "--out", out]
        return argv + (["--from", source] if source else []), None

    def package(self, publish, version, out, keys=None):
        """Version `version` of the application, signed with the key pair
        in `keys` (this product's by default), into `out`/TOPIC/version."""
        secret = os.path.join(keys or self.keys, "publisher.key")
        target = os.path.join(out, TOPIC, str(version))
        return [publish, "--key", secret, "--version", str(version), "--name",
                f"Acme-{version}.zip", self.app, target], PASSWORD + "\n"


def window_pixel(rgb, width, x, y):
    """The colour at (x, y) of a window's raw RGB bytes, `width` wide."""
    at = (y * width + x) * 3
    return tuple(rgb[at:at + 3])


def expected_window_pixels():
    """Places of the window (x, y) and the colour the product gives them."""
    image_left = (WIDTH - IMAGE_SIZE[0]) // 2
    bar_left = (WIDTH - BAR_SIZE[0]) // 2
    return {
        "the window's background": ((4, HEIGHT - 4), WINDOW_BG),
        "the picture's top half": ((image_left + 10, 10), IMAGE_TOP),
        "the picture's bottom half": ((image_left + 10, IMAGE_SIZE[1] - 10), IMAGE_BOTTOM),
        "the empty bar": ((bar_left + BAR_SIZE[0] - 5, BAR_Y + 8), BAR_EMPTY),
    }


def is_executable(path):
    return bool(os.stat(path).st_mode & stat.S_IXUSR)


def section_range(path, name):
    """Where section `name` of the ELF program at `path` lies: (offset,
    size)."""
    with open(path, "rb") as file:
        data = file.read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", data, 0x3A)

    def header(index):
        return struct.unpack_from("<IIQQQQIIQQ", data, shoff + index * entry_size)
    names_offset = header(names_index)[4]
    for index in range(count):
        fields = header(index)
        start = names_offset + fields[0]
        if data[start:data.index(b"\0", start)] == name.encode():
            return fields[4], fields[5]
    raise KeyError(name)


def flip_byte(path, offset):
    with open(path, "r+b") as file:
        file.seek(offset)
        byte = file.read(1)
        file.seek(offset)
        file.write(bytes([byte[0] ^ 0x01]))
