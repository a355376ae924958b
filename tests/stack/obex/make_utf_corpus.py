#!/usr/bin/env python3
"""Writes utf_corpus.inc: the text corpus of the UTF-8 <-> UTF-16 tests, with the results that
Python's own codecs ('utf-8', 'utf-16-be') give, as rows of obx_text_test.cpp. Run it again after
changing the corpus: python3 make_utf_corpus.py > utf_corpus.inc"""

TEXTS = [
    ("ascii", "hello.txt"),
    ("latin", "caf\u00e9 cr\u00e8me br\u00fbl\u00e9e"),
    ("bmp", "\u65e5\u672c\u8a9e\u306e\u540d\u524d \u20ac\u2603"),
    ("pairs", "\U0001F600 music \U0001D11E end \U0010FFFD"),
    ("mixed", "a\u00e9\u4e2d\U0001F680z"),
    ("long", "Long file name " * 20 + "\u00e9\U0001F600"),
]
# (name, text, capacity in bytes of the UTF-16 output)
CUTS = [
    ("cut_ascii", "abcdefgh", 8),      # 3 units and the terminator
    ("cut_before_pair", "ab\U0001F600c", 8),  # the pair does not fit beside the terminator
    ("cut_after_pair", "ab\U0001F600c", 10),
    ("cut_long", "Long file name " * 20, 200),
]
# (name, text, capacity in bytes of the UTF-8 output, the terminator included)
CUTS8 = [
    ("cut8_ascii", "abcdefgh", 5),
    ("cut8_in_seq", "a\u20acb", 3),     # the 3-byte sequence does not fit
    ("cut8_pair", "a\U0001F600", 5),    # the 4-byte one needs 5 with the terminator plus 'a'
    ("cut8_pair_fits", "a\U0001F600", 6),
]


def units(text):
    b = text.encode("utf-16-be")
    return [(b[i] << 8) | b[i + 1] for i in range(0, len(b), 2)]


def cut16(text, cap):
    out = []
    for ch in text:
        u = units(ch)
        if len(out) + len(u) + 1 > cap // 2:
            break
        out += u
    return out


def cut8(text, cap):
    out = b""
    for ch in text:
        e = ch.encode("utf-8")
        if len(out) + len(e) > cap - 1:
            break
        out += e
    return out


def c_bytes(b):
    return "{" + ", ".join("0x%02X" % x for x in b) + "}"


def c_units(u):
    return "{" + ", ".join("0x%04X" % x for x in u) + "}"


print("// Written by make_utf_corpus.py from Python's codecs; do not edit.")
print("#if defined(UTF_CORPUS_TO_UTF16)")
print("// {name, UTF-8 bytes, UTF-16 units (terminator included), UTF-16 capacity in bytes}")
for name, text in TEXTS:
    u = units(text) + [0]
    print('{"%s", %s, %s, %d},' % (name, c_bytes(text.encode("utf-8")), c_units(u), 2 * len(u) + 2))
for name, text, cap in CUTS:
    print('{"%s", %s, %s, %d},' % (name, c_bytes(text.encode("utf-8")), c_units(cut16(text, cap) + [0]), cap))
print("#elif defined(UTF_CORPUS_TO_UTF8)")
print("// {name, UTF-16 units (no terminator), UTF-8 bytes, UTF-8 capacity in bytes}")
for name, text in TEXTS:
    e = text.encode("utf-8")
    print('{"%s", %s, %s, %d},' % (name, c_units(units(text)), c_bytes(e), len(e) + 1))
for name, text, cap in CUTS8:
    print('{"%s", %s, %s, %d},' % (name, c_units(units(text)), c_bytes(cut8(text, cap)), cap))
print("#endif")
