#!/usr/bin/env python3
"""Prints one line per nodedef of the given .mtlx files (xml.etree):
"category output-types input:type ...", output types joined by commas."""
import sys
import xml.etree.ElementTree as ET

for path in sys.argv[1:]:
    for nd in ET.parse(path).getroot().iter("nodedef"):
        outs = [o.get("type") for o in nd.iter("output")] or [nd.get("type") or "-"]
        ins = ["%s:%s" % (i.get("name"), i.get("type")) for i in nd.iter("input")]
        print(" ".join([nd.get("node"), ",".join(outs)] + ins))
