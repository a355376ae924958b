#!/usr/bin/python3
"""Writes images with python3-pil into a folder and prints, for each, its name and the height and
width PIL reads back from it (the oracle of the image header scanners)."""
import struct
import sys

from PIL import Image


def gif_place(data, left, top):
    """The first image descriptor of a GIF moved to (left, top)."""
    at = 13
    flags = data[10]
    if flags & 0x80:
        at += 3 << ((flags & 7) + 1)
    while data[at] != 0x2C:
        if data[at] != 0x21:
            raise ValueError("unexpected GIF block")
        at += 2
        while data[at] != 0:
            at += data[at] + 1
        at += 1
    return data[:at + 1] + struct.pack("<HH", left, top) + data[at + 5:]


def main(out):
    made = []
    img = Image.new("RGB", (37, 21), (200, 10, 10))
    img.save(f"{out}/bottom_up.bmp")
    made.append("bottom_up.bmp")
    data = bytearray(open(f"{out}/bottom_up.bmp", "rb").read())
    struct.pack_into("<i", data, 22, -struct.unpack_from("<i", data, 22)[0])
    open(f"{out}/top_down.bmp", "wb").write(data)
    made.append("top_down.bmp")
    # Written here with a two-colour table, so that the image descriptor lies within the 200 bytes
    # the scanner reads (PIL's own GIFs carry a 768-byte table).
    screen = (b"GIF89a" + struct.pack("<HHBBB", 100, 50, 0x80, 0, 0) + bytes(6) +
              b"\x2c" + struct.pack("<HHHHB", 0, 0, 100, 50, 0) + b"\x02\x02\x4c\x01\x00\x3b")
    open(f"{out}/screen.gif", "wb").write(screen)
    made.append("screen.gif")
    open(f"{out}/placed.gif", "wb").write(gif_place(screen, 10, 5))
    made.append("placed.gif")
    pic = Image.new("RGB", (123, 45), (10, 200, 10))
    pic.save(f"{out}/baseline.jpg", quality=90)
    pic.save(f"{out}/progressive.jpg", quality=90, progressive=True)
    pic.save(f"{out}/comment.jpg", quality=90, comment=b"first line\r\nsecond \\ line\x01")
    made += ["baseline.jpg", "progressive.jpg", "comment.jpg"]
    for name in made:
        with Image.open(f"{out}/{name}") as im:
            print(name, im.size[1], im.size[0])


main(sys.argv[1])
