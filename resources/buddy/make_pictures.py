#!/usr/bin/python3
"""Draws the contact pictures of the buddy directory (masks, presence and
period badges, the default picture and the system accounts' pictures) as PNG
files next to this script. Run it again after changing a drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for smooth edges


def write_png(name, size, shade, folder=HERE):
    """shade(x, y) -> (r, g, b, a) for a point in [0, size) x [0, size)."""
    rows = bytearray()
    for py in range(size):
        rows.append(0)
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                rows += bytes(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                rows += b'\0\0\0'
            rows.append(int(round(alpha * 255)))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(bytes(rows), 9)) + chunk(b'IEND', b'')
    with open(os.path.join(folder, name + '.png'), 'wb') as f:
        f.write(png)


def in_round_rect(x, y, size, radius):
    cx = min(max(x, radius), size - radius)
    cy = min(max(y, radius), size - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


CLEAR = (0, 0, 0, 0)
WHITE = (255, 255, 255, 1)


def mask(name, size, radius):
    write_png(name, size, lambda x, y: WHITE if in_round_rect(x, y, size, radius) else CLEAR)


def dot(name, size, colour):
    c = size / 2

    def shade(x, y):
        if in_circle(x, y, c, c, c - 0.5):
            return colour + (1,) if in_circle(x, y, c, c, c - 2) else WHITE
        return CLEAR
    write_png(name, size, shade)


def person(background, figure):
    """A head and shoulders on a coloured ground (58-unit design space)."""
    def shade(x, y):
        if in_circle(x, y, 29, 22, 10) or (y > 36 and in_circle(x, y, 29, 58, 20)):
            return figure + (1,)
        return background + (1,)
    return shade


def scaled(shade, size, design=58):
    f = design / size
    return lambda x, y: shade(x * f, y * f)


def glyph_admin(x, y):
    ring = 13 <= math.hypot(x - 29, y - 29) <= 18
    return ring or in_circle(x, y, 29, 29, 6)


def glyph_memo(x, y):
    inside = 17 <= x <= 41 and 14 <= y <= 44
    lines = any(abs(y - ly) < 1.5 for ly in (22, 29, 36)) and 21 <= x <= 37
    return inside and not lines


def glyph_notice(x, y):
    horn = 16 <= x <= 40 and abs(y - 29) <= (x - 10) * 0.55
    return horn or (in_circle(x, y, 44, 29, 3))


def account(background, glyph):
    return lambda x, y: WHITE if glyph(x, y) else background + (1,)


def main():
    mask('png_mask_36', 36, 8)
    mask('png_mask_54', 54, 12)
    mask('png_mask_58', 58, 13)
    write_png('png_mask_36_circle', 36, lambda x, y: WHITE if in_circle(x, y, 18, 18, 18) else CLEAR)

    dot('png_pf_user_off', 14, (150, 150, 150))
    dot('png_pf_user_on_busy', 14, (245, 166, 35))
    dot('png_pf_user_on_shorttime', 14, (226, 61, 61))

    gold = (214, 168, 40)
    dot('ee_rc_36', 12, gold)
    write_png('ee_rc_58', 58, lambda x, y: gold + (1,) if in_circle(x, y, 9, 9, 8) else CLEAR)
    dot('ee_pr_org', 20, gold)
    dot('ee_pr_detail', 28, gold)

    write_png('default_profile', 58, person((214, 219, 226), (246, 247, 249)))

    sets = {'Admin': ((38, 110, 214), glyph_admin), 'Memo': ((58, 170, 110), glyph_memo),
            'Notice': ((232, 128, 38), glyph_notice)}
    for name, (colour, glyph) in sets.items():
        for size in (36, 54, 58):
            write_png('Png_%sProf%d' % (name, size), size, scaled(account(colour, glyph), size))


if __name__ == '__main__':
    main()
