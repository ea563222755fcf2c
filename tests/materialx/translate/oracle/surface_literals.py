"""Prints name|value for each literal input of a document's first surface
shader element, read with xml.etree (the document path on stdin)."""
import sys
import xml.etree.ElementTree as ET

path = sys.stdin.read().strip()
root = ET.parse(path).getroot()
for element in root:
    if element.get("type") == "surfaceshader":
        for inp in element.findall("input"):
            if inp.get("value") is not None:
                print(inp.get("name") + "|" + inp.get("value"))
        break
