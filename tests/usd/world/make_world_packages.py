#!/usr/bin/env python3
"""Writes the package fixtures of the world tests into fixtures/ with
Python's zipfile. Member names are stored exactly as given, including ones
that would lead out of a folder. Run from anywhere:
`python3 make_world_packages.py`."""
import os
import zipfile

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")

ROOT = b"""#usda 1.0
(
    metersPerUnit = 1
)

def Xform "World"
{
}
"""


def write(name, members):
    path = os.path.join(HERE, name)
    with zipfile.ZipFile(path, "w") as z:
        for member, data in members:
            info = zipfile.ZipInfo(member, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED
            z.writestr(info, data)
    # zipfile keeps the names as given; check that nothing was rewritten.
    with zipfile.ZipFile(path) as z:
        assert [i.filename for i in z.infolist()] == [m for m, _ in members], name


def main():
    os.makedirs(HERE, exist_ok=True)
    write("textures.usdz", [
        ("root.usda", ROOT),
        ("tex/albedo.png", b"ALBEDO-ROOT-0001"),
        ("sub:dir/x]y.png", b"colon-and-bracket"),
        ("../../escape.png", b"must stay inside"),
        ("/abs/escape.png", b"must stay inside"),
        ("tex/../../up.png", b"must stay inside"),
        ("./tex//dotted.png", b"dotted"),
    ])
    # The same member path as the root package, other bytes.
    write("other.usdz", [
        ("root.usda", ROOT),
        ("tex/albedo.png", b"ALBEDO-OTHER-002"),
    ])


if __name__ == "__main__":
    main()
