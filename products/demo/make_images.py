#!/usr/bin/env python3
"""Draws the demo product's pictures: the product image, the two progress-bar
bitmaps and the icon. Deterministic (no randomness, no fonts of the machine),
so running it again gives the same bytes; the outputs are committed and the
build does not run this script.

    python3 make_images.py [output folder]
"""

import math
import os
import struct
import sys

WIDTH, HEIGHT = 400, 200          # product image; the window is 400 wide
BAR_WIDTH, BAR_HEIGHT = 360, 20   # progress bar, centred at ProgBarY
WINDOW_BG = (231, 245, 251)       # the window's default background colour

# A 5x7 pixel font for the letters of the product name.
GLYPHS = {
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "I": ["11111", "00100", "00100", "00100", "00100", "00100", "11111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
}


class Picture:
    def __init__(self, width, height, colour=(0, 0, 0, 255)):
        self.width, self.height = width, height
        self.pixels = [list(colour) for _ in range(width * height)]

    def get(self, x, y):
        return self.pixels[y * self.width + x]

    def put(self, x, y, colour, alpha=1.0):
        if not (0 <= x < self.width and 0 <= y < self.height) or alpha <= 0:
            return
        pixel = self.pixels[y * self.width + x]
        alpha = min(alpha, 1.0)
        for i in range(3):
            pixel[i] = round(pixel[i] * (1 - alpha) + colour[i] * alpha)
        if len(colour) > 3:
            pixel[3] = max(pixel[3], round(colour[3] * alpha))
        else:
            pixel[3] = 255

    def fill(self, shader):
        for y in range(self.height):
            for x in range(self.width):
                colour = shader(x, y)
                self.pixels[y * self.width + x] = list(colour) + [255] * (4 - len(colour))


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def draw_text(picture, text, left, top, scale, colour, shadow=None):
    x = left
    for letter in text:
        rows = GLYPHS[letter]
        for row, bits in enumerate(rows):
            for column, bit in enumerate(bits):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        px, py = x + column * scale + dx, top + row * scale + dy
                        if shadow:
                            picture.put(px + 2, py + 2, shadow, 0.35)
                        picture.put(px, py, colour)
        x += 6 * scale


def text_width(text, scale):
    return len(text) * 6 * scale - scale


def product_image():
    sky_top, sky_low = (18, 52, 112), (120, 186, 230)
    sun = (255, 214, 102)
    sun_x, sun_y, sun_r = 200, 118, 34

    def shade(x, y):
        colour = mix(sky_top, sky_low, y / 130)
        # Soft glow around the sun, then rays as angular bands of light.
        distance = math.hypot(x - sun_x, y - sun_y)
        glow = max(0.0, 1 - distance / 170) ** 2
        angle = math.atan2(y - sun_y, x - sun_x)
        ray = max(0.0, math.cos(angle * 12)) ** 6 * max(0.0, 1 - distance / 210)
        colour = mix(colour, sun, glow * 0.55 + ray * 0.25)
        if distance <= sun_r:
            colour = mix(sun, (255, 245, 200), 1 - distance / sun_r)
        # Rolling fields: three bands of hills in front of the sun.
        for index, (base, amplitude, period, tint) in enumerate((
                (138, 8, 97.0, (84, 160, 92)),
                (152, 10, 131.0, (58, 138, 74)),
                (166, 7, 71.0, (40, 112, 60)))):
            hill = base + amplitude * math.sin(x / period * 2 * math.pi + index)
            if y >= hill:
                colour = mix(tint, (26, 84, 46), (y - hill) / 60)
                # Furrows catch the light.
                if (int(y - hill) % 6) == 0:
                    colour = mix(colour, (150, 200, 120), 0.35)
        # The lowest rows fade into the window's background colour.
        if y >= HEIGHT - 16:
            colour = mix(colour, WINDOW_BG, (y - (HEIGHT - 16)) / 15)
        return colour

    picture = Picture(WIDTH, HEIGHT)
    picture.fill(shade)
    title, scale = "LUMENFIELD", 4
    draw_text(picture, title, (WIDTH - text_width(title, scale)) // 2, 22,
              scale, (255, 255, 255), shadow=(0, 0, 0))
    return picture


def bar(inner_top, inner_low, border, stripes):
    def shade(x, y):
        if x in (0, BAR_WIDTH - 1) or y in (0, BAR_HEIGHT - 1):
            return border
        colour = mix(inner_top, inner_low, (y - 1) / (BAR_HEIGHT - 3))
        if y == 1:
            colour = mix(colour, (255, 255, 255), 0.45)
        if stripes and ((x + y) // 8) % 2 == 0:
            colour = mix(colour, (255, 255, 255), 0.12)
        return colour

    picture = Picture(BAR_WIDTH, BAR_HEIGHT)
    picture.fill(shade)
    return picture


def icon_image(size):
    picture = Picture(size, size, (0, 0, 0, 0))
    radius = size * 0.2
    centre = (size - 1) / 2
    for y in range(size):
        for x in range(size):
            # Rounded square with an anti-aliased edge.
            dx = max(abs(x - centre) - (centre - radius), 0)
            dy = max(abs(y - centre) - (centre - radius), 0)
            coverage = max(0.0, min(1.0, radius - math.hypot(dx, dy) + 0.5))
            if coverage <= 0:
                continue
            colour = mix((18, 52, 112), (120, 186, 230), y / size)
            sun_distance = math.hypot(x - centre, y - size * 0.55)
            if sun_distance < size * 0.24:
                colour = (255, 214, 102)
            if y > size * 0.62 + size * 0.05 * math.sin(x / size * 6.28):
                colour = (58, 138, 74)
            picture.pixels[y * size + x] = list(colour) + [round(255 * coverage)]
    return picture


def dib_rows(picture, bytes_per_pixel):
    """Bottom-up rows padded to four bytes, as device-independent bitmaps keep them."""
    rows = []
    for y in reversed(range(picture.height)):
        row = bytearray()
        for x in range(picture.width):
            r, g, b, a = picture.get(x, y)
            row += bytes((b, g, r, a)[:bytes_per_pixel])
        row += b"\0" * (-len(row) % 4)
        rows.append(bytes(row))
    return b"".join(rows)


def bmp_file(picture):
    pixels = dib_rows(picture, 3)
    info = struct.pack("<IiiHHIIiiII", 40, picture.width, picture.height, 1, 24,
                       0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0,
                         14 + len(info))
    return header + info + pixels


def ico_file(pictures):
    images = []
    for picture in pictures:
        pixels = dib_rows(picture, 4)
        mask_row = ((picture.width + 31) // 32) * 4
        mask = bytearray()
        for y in reversed(range(picture.height)):
            row = bytearray(mask_row)
            for x in range(picture.width):
                if picture.get(x, y)[3] == 0:
                    row[x // 8] |= 0x80 >> (x % 8)
            mask += row
        # An icon image's header counts the colour and mask rows together.
        info = struct.pack("<IiiHHIIiiII", 40, picture.width, picture.height * 2,
                           1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
        images.append(info + pixels + bytes(mask))
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for picture, data in zip(pictures, images):
        entries += struct.pack("<BBBBHHII", picture.width % 256, picture.height % 256,
                               0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return directory + entries + b"".join(images)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    outputs = {
        "image.bmp": bmp_file(product_image()),
        "progbar_bg.bmp": bmp_file(bar((176, 212, 238), (150, 194, 229), (0, 47, 103), False)),
        "progbar_fill.bmp": bmp_file(bar((74, 160, 216), (31, 130, 197), (0, 47, 103), True)),
        "icon.ico": ico_file([icon_image(size) for size in (16, 32, 48)]),
    }
    for name, data in outputs.items():
        with open(os.path.join(folder, name), "wb") as file:
            file.write(data)


if __name__ == "__main__":
    main()
