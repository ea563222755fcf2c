#!/usr/bin/env python3
"""Prints "name type value" for each input of ND_open_pbr_surface_surfaceshader
in the given open_pbr_surface.mtlx (xml.etree), values comma-free."""
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
for nd in root.iter("nodedef"):
    if nd.get("name") != "ND_open_pbr_surface_surfaceshader":
        continue
    for i in nd.iter("input"):
        print(i.get("name"), i.get("type"), (i.get("value") or "-").replace(",", " ").replace("  ", " "))
