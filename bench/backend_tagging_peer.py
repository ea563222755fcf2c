"""Both sides of bench_backend_tagging in one CPython 3.11.7 process, with
the loopback stub in a process of its own so neither client shares the
interpreter lock with the server: `ours` is pyzw_backend's
tag_assets_from_image (release build, through a custom http proxy URL),
`urllib` builds the same body with the json module and posts it with
urllib.request and the same two header lines. Each "ours" or "urllib" line
on standard input is answered with the seconds of one round trip."""

import base64
import os
import random
import subprocess
import sys
import time
import urllib.request

tests = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "backend", "tests")
sys.path.insert(0, tests)
from tagging_request import expected_body  # noqa: E402

import pyzw_backend  # noqa: E402

stub = subprocess.Popen([sys.executable, os.path.join(tests, "stub_server.py")], stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE)
url = stub.stdout.readline().decode().strip() + "/v1/chat/completions"
image = base64.b64encode(random.Random(7).randbytes(3 * 2 ** 19)).decode()  # 2 MiB of base64 text
model = "gpt-6-luna"
token = "X-Brim-Client-Token"
pyzw_backend.tagging.set_openai_proxy(url)
os.environ.pop("BRIM_OPENAI_KEY", None)
os.environ.pop("BRIM_TAGGING_MODEL", None)


def ours():
    r = pyzw_backend.tagging.tag_assets_from_image(image, 256, 4096)
    assert r.success, r.errorMessage


def peer():
    request = urllib.request.Request(url, data=expected_body(image, 16, model), method="POST",
                                     headers={"Content-Type": "application/json", token: "brim-dev-token"})
    with urllib.request.urlopen(request) as answer:
        assert b"choices" in answer.read()


sides = {"ours": ours, "urllib": peer}
for line in sys.stdin:
    side = sides.get(line.strip())
    if side is None:
        break
    t0 = time.perf_counter()
    side()
    print("%.9f" % (time.perf_counter() - t0), flush=True)
stub.stdin.close()
stub.wait()
