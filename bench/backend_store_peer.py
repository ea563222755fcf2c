"""boto3's side of bench_backend_store, in pyenv's CPython 3.11.7: each
"boto3" or "boto3_1" line on standard input downloads the bench object
with download_file (default transfer settings: 8 MiB ranged parts on 10
threads; or one GET on one thread, like ours) and is answered with the
seconds it took. moto answers each ranged GET in about a second, so the
default side is the server's measure more than boto3's.
argv: port key_id secret ca_file target_path"""

import sys
import time

import boto3
import boto3.s3.transfer
import botocore.config

port, key_id, secret, ca, target = sys.argv[1:6]
# Path-style: the system resolver does not know the bucket's host name.
client = boto3.client("s3", endpoint_url="https://localhost:%s" % port, region_name="auto", verify=ca,
                      aws_access_key_id=key_id, aws_secret_access_key=secret,
                      config=botocore.config.Config(s3={"addressing_style": "path"}))
configs = {"boto3": boto3.s3.transfer.TransferConfig(),
           "boto3_1": boto3.s3.transfer.TransferConfig(use_threads=False, multipart_threshold=4 << 30)}
for line in sys.stdin:
    config = configs.get(line.strip())
    if config is None:
        break
    t0 = time.perf_counter()
    client.download_file("assets", "bench/one_gib.bin", target, Config=config)
    print("%.9f" % (time.perf_counter() - t0), flush=True)
