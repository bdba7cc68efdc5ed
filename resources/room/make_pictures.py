#!/usr/bin/python3
"""Draws the room pictures of the room manager (the default picture of group
rooms and the overlay of secret rooms) as PNG files next to this script, with
the drawing helpers of the contact pictures. Run it again after changing a
drawing."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'buddy'))
from make_pictures import CLEAR, WHITE, in_circle, in_round_rect, write_png  # noqa: E402


def group(x, y):
    """Two heads and shoulders on a rounded ground (54 pixels)."""
    if not in_round_rect(x, y, 54, 12):
        return CLEAR
    figure = (246, 247, 249, 1)
    for cx in (19, 35):
        if in_circle(x, y, cx, 20, 7) or (y > 30 and in_circle(x, y, cx, 50, 13)):
            return figure
    return (120, 150, 200, 1)


def secret(x, y):
    """A padlock in the lower right corner, the rest clear (58 pixels)."""
    if not in_circle(x, y, 45, 45, 13):
        return CLEAR
    body = 38 <= x <= 52 and 43 <= y <= 53
    shackle = 4.5 <= ((x - 45) ** 2 + (y - 42) ** 2) ** 0.5 <= 6.5 and y <= 43
    return WHITE if body or shackle else (60, 60, 70, 1)


if __name__ == '__main__':
    write_png('group_default_54', 54, group, HERE)
    write_png('png_secret_58', 58, secret, HERE)
