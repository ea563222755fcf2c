#!/usr/bin/env python3
"""Mid-span sag of a level catenary whose length is (1 + s) times its chord.

For chord 1 the catenary parameter a solves 2 a sinh(1 / (2 a)) = 1 + s
(scipy's brentq); the sag is a (cosh(1 / (2 a)) - 1). One row per slack s:
"s sag".

Run: /usr/bin/python3 make_catenary_reference.py > catenary_reference.txt
"""
import math

from scipy.optimize import brentq

for s in (0.005, 0.01, 0.02, 0.03, 0.04, 0.05, 0.08):
    a = brentq(lambda a: 2 * a * math.sinh(0.5 / a) - (1 + s), 0.01, 1e6, xtol=1e-15, rtol=1e-15)
    print("%.3f %.12f" % (s, a * (math.cosh(0.5 / a) - 1)))
