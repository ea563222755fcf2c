"""Start and stop of the object-store test server of the backend tests.

  moto_fixture.py start STATE_DIR CERT_DIR [--bench]   (pyenv's CPython 3.11: boto3)
  moto_fixture.py stop STATE_DIR

start runs moto_server on 127.0.0.1 and a free port under `timeout 900`,
serving TLS with the build tree's throw-away certificate, makes an IAM user
with read-only keys, the bucket "assets" and its objects while the server
still takes unsigned requests, and writes STATE_DIR/moto.pid and
STATE_DIR/moto.json (port and keys). From then on every request must be
signed. --bench serves one object of 1 GiB ("bench/one_gib.bin") instead of
the tests' objects. stop ends the server named by the pid file."""

import json
import os
import shutil
import socket
import sys
import time

import fixture_process

# The set-up's requests run unsigned (user, policy, access key, bucket and
# one per object); every later one must be signed.
OBJECTS = {"empty.bin": 0, "one_mib.bin": 1 << 20, "big/sixty_four_mib.bin": 64 << 20}
# Six more than the executor's four threads take at once.
OBJECTS.update({"queue/%d.bin" % i: 16 << 20 for i in range(6)})
BENCH_OBJECTS = {"bench/one_gib.bin": 1 << 30}
READ_ONLY = {"Version": "2012-10-17",
             "Statement": [{"Effect": "Allow", "Action": ["s3:GetObject", "s3:ListBucket"], "Resource": "*"}]}


def object_bytes(name, size):
    """Deterministic content the tests can recompute; each object its own."""
    seed = sum(name.encode()) % 251
    block = bytes((i * 7 + seed) % 256 for i in range(256)) * 4096
    return (block * (size // len(block) + 1))[:size]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise SystemExit("moto_server ended at start-up with status %d" % proc.returncode)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("moto_server did not listen on port %d within %d s" % (port, seconds))


def moto_server():
    exe = shutil.which("moto_server", path=os.path.dirname(sys.executable))
    if not exe:
        raise SystemExit("moto_server MISSING: the object-store tests need moto 5 in pyenv's CPython 3.11 "
                         "(%s); PyPI is out of reach here" % sys.executable)
    return exe


def start(state, certs, objects=OBJECTS):
    import boto3
    import botocore.config
    exe = moto_server()
    os.makedirs(state, exist_ok=True)
    stop(state)
    port = free_port()
    env = dict(os.environ, INITIAL_NO_AUTH_ACTION_COUNT=str(4 + len(objects)))
    proc = fixture_process.start_detached([exe, "-H", "127.0.0.1", "-p", str(port), "-c",
                                           os.path.join(certs, "server.pem"), "-k", os.path.join(certs, "server.key")],
                                          state, "moto", env)
    wait_for_port(port, proc)
    endpoint = "https://localhost:%d" % port
    common = dict(endpoint_url=endpoint, region_name="us-east-1", verify=os.path.join(certs, "ca.pem"),
                  aws_access_key_id="setup", aws_secret_access_key="setup")
    iam = boto3.client("iam", **common)
    iam.create_user(UserName="store-reader")
    iam.put_user_policy(UserName="store-reader", PolicyName="read-only", PolicyDocument=json.dumps(READ_ONLY))
    key = iam.create_access_key(UserName="store-reader")["AccessKey"]
    # Plain bodies: the server decodes a streamed checksum trailer slowly.
    s3 = boto3.client("s3", config=botocore.config.Config(s3={"addressing_style": "path"},
                                                          request_checksum_calculation="when_required"), **common)
    s3.create_bucket(Bucket="assets")
    for name, size in objects.items():
        s3.put_object(Bucket="assets", Key=name, Body=object_bytes(name, size))
    with open(os.path.join(state, "moto.json"), "w") as f:
        json.dump({"port": port, "key_id": key["AccessKeyId"], "secret": key["SecretAccessKey"],
                   "objects": objects}, f)


def stop(state):
    fixture_process.stop(state, "moto")


if __name__ == "__main__":
    if sys.argv[1:2] == ["start"] and len(sys.argv) == 4:
        start(sys.argv[2], sys.argv[3])
    elif sys.argv[1:2] == ["start"] and sys.argv[4:] == ["--bench"]:
        start(sys.argv[2], sys.argv[3], BENCH_OBJECTS)
    elif sys.argv[1:2] == ["stop"] and len(sys.argv) == 3:
        stop(sys.argv[2])
    else:
        raise SystemExit(__doc__)
