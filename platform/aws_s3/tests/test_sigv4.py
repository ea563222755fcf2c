"""Our Signature Version 4 headers against botocore's signers for fixed
inputs, and the object-store test server's verdict on them (pyenv's CPython
3.11, which has botocore). AWS_S3_SIGN_TOOL names the tool that prints our
headers; BRIM_BACKEND_S3_STATE the running test server's state folder."""

import datetime
import http.client
import json
import os
import ssl
import subprocess
import unittest
from unittest import mock

import botocore.auth
import botocore.awsrequest
import botocore.config
import botocore.credentials

TOOL = os.environ["AWS_S3_SIGN_TOOL"]
DATE = datetime.datetime(2026, 3, 14, 15, 9, 26)
AMZ_DATE = "20260314T150926Z"


def ours(key_id, secret, token, region, host, path, amz_date=AMZ_DATE):
    out = subprocess.run([TOOL, key_id, secret, token, region, host, path, amz_date], check=True,
                         stdout=subprocess.PIPE).stdout.decode()
    return dict(line.split("\t", 1) for line in out.splitlines())


def botocores(signer_class, key_id, secret, token, region, host, path):
    creds = botocore.credentials.Credentials(key_id, secret, token or None)
    request = botocore.awsrequest.AWSRequest(method="GET", url="https://%s%s" % (host, path),
                                             headers={"X-Amz-Content-SHA256": "UNSIGNED-PAYLOAD"})
    # What a client configured not to sign payloads hands the S3 signer.
    request.context["client_config"] = botocore.config.Config(s3={"payload_signing_enabled": False})
    with mock.patch("botocore.auth.get_current_datetime", return_value=DATE):
        signer_class(creds, "s3", region).add_auth(request)
    names = ["X-Amz-Date", "X-Amz-Content-SHA256", "Authorization"] + (["X-Amz-Security-Token"] if token else [])
    return {n: request.headers[n] for n in names}


CASES = [
    # name, key id, secret, token, region, host, path
    ("region auto, virtual host with port", "AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "", "auto",
     "assets.localhost:4566", "/packs/p1/asset.zip"),
    ("default port left out", "AKIA0000", "s3cr3t", "", "auto", "assets.store.example", "/a.bin"),
    ("other region, session token", "ASIAXYZ", "abc/def+ghi", "FQoGZXIvYXdzE//token+=", "eu-west-1",
     "assets.s3.eu-west-1.amazonaws.com", "/deep/er/key-with_safe.chars~"),
    ("root path", "AKID", "k", "", "auto", "assets.localhost:1", "/"),
]
# Keys with bytes that need encoding: S3 signs the path as it is sent
# (encoded once), so only the S3 flavour of botocore's signer applies.
ENCODED_CASES = [
    ("blank, plus and unicode", "AKID", "k", "", "auto", "assets.localhost:9000",
     "/" + __import__("urllib.parse").parse.quote("packs/ä b+c.zip", safe="/~")),
]


class SignatureTest(unittest.TestCase):
    def test_headers_equal_botocores(self):
        for name, *args in CASES:
            with self.subTest(name):
                self.assertEqual(ours(*args), botocores(botocore.auth.SigV4Auth, *args))
                self.assertEqual(ours(*args), botocores(botocore.auth.S3SigV4Auth, *args))
        for name, *args in ENCODED_CASES:
            with self.subTest(name):
                self.assertEqual(ours(*args), botocores(botocore.auth.S3SigV4Auth, *args))


@unittest.skipUnless(os.environ.get("BRIM_BACKEND_S3_STATE"), "no object-store test server")
class ServerVerdictTest(unittest.TestCase):
    def setUp(self):
        state = os.environ["BRIM_BACKEND_S3_STATE"]
        with open(os.path.join(state, "moto.json")) as f:
            self.server = json.load(f)
        self.context = ssl.create_default_context(cafile=os.path.join(os.environ["BRIM_BACKEND_TEST_CERTS"],
                                                                      "ca.pem"))

    def get(self, headers, path="/one_mib.bin"):
        host = "assets.localhost:%d" % self.server["port"]
        conn = http.client.HTTPSConnection("127.0.0.1", self.server["port"], context=self.context, timeout=30)
        # The certificate names localhost; the Host line names the bucket.
        conn.sock = self.context.wrap_socket(__import__("socket").create_connection(("127.0.0.1",
                                             self.server["port"])), server_hostname="localhost")
        conn.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", host)
        for k, v in headers.items():
            conn.putheader(k, v)
        conn.endheaders()
        r = conn.getresponse()
        body = r.read()
        conn.close()
        return r.status, body

    def signed(self, path="/one_mib.bin", secret=None):
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
        return ours(self.server["key_id"], secret or self.server["secret"], "", "auto",
                    "assets.localhost:%d" % self.server["port"], path, now)

    def test_signed_request_is_served_and_a_tampered_one_refused(self):
        status, body = self.get(self.signed())
        self.assertEqual((status, len(body)), (200, 1 << 20))
        tampered = self.signed()
        sig = tampered["Authorization"]
        tampered["Authorization"] = sig[:-1] + ("0" if sig[-1] != "0" else "1")
        self.assertEqual(self.get(tampered)[0], 403)
        self.assertEqual(self.get(self.signed(secret="not the secret"))[0], 403)
        self.assertEqual(self.get({})[0], 403)
