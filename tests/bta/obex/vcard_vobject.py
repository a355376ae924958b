#!/usr/bin/python3
"""The independent side of the vCard tests, on python3-vobject.

    vcard_vobject.py parse FILE   one line per property of the card in FILE:
                                  NAME<TAB>value<TAB>types (sorted, comma-separated)
    vcard_vobject.py write VERSION  a card written by vobject (2.1 or 3.0) on standard output

Values are as vobject reads them: unfolded, quoted-printable decoded; a line end in a value is
written as \\n.
"""
import sys

import vobject

LONG_NOTE = "A note long enough to be folded by the writer with UTF-8 \u00e9\u00e8\u20ac. " * 3


def parse(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-8")
    card = vobject.readOne(text, transform=False)
    for ch in card.getChildren():
        if ch.name == "VERSION":
            continue
        types = [t.upper() for t in ch.params.get("TYPE", [])] + [t.upper() for t in ch.singletonparams]
        value = ch.value.replace("\r\n", "\\n").replace("\n", "\\n")
        print("%s\t%s\t%s" % (ch.name, value, ",".join(sorted(types))))


def write(version):
    if version == "3.0":
        card = vobject.vCard()
        card.add("n").value = vobject.vcard.Name(family="Dupont", given="J\u00e9an")
        card.add("fn").value = "J\u00e9an Dupont"
        tel = card.add("tel")
        tel.value = "+33 1 23 45"
        tel.type_param = ["HOME", "CELL"]
        email = card.add("email")
        email.value = "jean@example.com"
        email.type_param = "INTERNET"
        card.add("note").value = LONG_NOTE
        text = card.serialize()
    else:
        # vobject writes 2.1 cards through its generic component; the version goes first, where a
        # 2.1 writer puts it.
        card = vobject.base.Component("VCARD")
        n = card.add("n")
        n.value = "Dupont;J=C3=A9an =E2=82=AC"  # written as given
        n.encoding_param = "QUOTED-PRINTABLE"
        n.charset_param = "UTF-8"
        tel = card.add("tel")
        tel.value = "123"
        tel.type_param = ["HOME", "VOICE"]
        card.add("note").value = LONG_NOTE
        lines = card.serialize().split("\r\n")
        lines.remove("VERSION:2.1") if "VERSION:2.1" in lines else None
        lines.insert(1, "VERSION:2.1")
        text = "\r\n".join(lines)
    sys.stdout.buffer.write(text.encode("utf-8"))


if __name__ == "__main__":
    if sys.argv[1] == "parse":
        parse(sys.argv[2])
    else:
        write(sys.argv[2])
