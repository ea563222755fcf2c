"""The store submodule against the moto test server (ctest fixture
backend_s3; its state folder in BRIM_BACKEND_S3_STATE). This process is
initialised once for all cases here; cases that need their own settings or
a shutdown run in a child interpreter."""

import json
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from moto_fixture import object_bytes  # noqa: E402

STATE = os.environ["BRIM_BACKEND_S3_STATE"]
CERTS = os.environ["BRIM_BACKEND_TEST_CERTS"]
with open(os.path.join(STATE, "moto.json")) as f:
    SERVER = json.load(f)
OBJECTS = SERVER["objects"]
SETTINGS = {
    "BRIM_STORE_ENDPOINT": "https://localhost:%d" % SERVER["port"],
    "BRIM_STORE_KEY_ID": SERVER["key_id"],
    "BRIM_STORE_SECRET": SERVER["secret"],
    "BRIM_ANALYTICS_URI": "mongodb://127.0.0.1:1/?appname=store-tests",
    "BRIM_ANALYTICS_NAMES": "qa,records,uploads,documents",
    "BRIM_BACKEND_TEST_CA_FILE": os.path.join(CERTS, "ca.pem"),
}
os.environ.update(SETTINGS)

import pyzw_backend  # noqa: E402

store = pyzw_backend.store
BIG = "big/sixty_four_mib.bin"
MISSING_KEY = "The specified key does not exist."


def setUpModule():
    pyzw_backend.initialize()


def args_for(key, path):
    a = store.StoreAssetDownloadArgs()
    a.cloud_relative_path, a.output_file_name = key, path
    return a


def wait_until(predicate, seconds=60.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


class Events:
    """The four callbacks of a blocking download, each event with its time."""

    def __init__(self):
        self.items = []
        self.done = threading.Event()

    def callbacks(self):
        def add(kind):
            return lambda *a: self.items.append((kind, a[0] if a else None, time.monotonic()))

        def complete():
            add("complete")()
            self.done.set()

        def status(text):
            add("status")(text)
            if text in ("FAILED", "CANCELED", "ABORTED"):
                self.done.set()
        return add("progress"), add("error"), status, complete

    def of(self, kind):
        return [v for k, v, _ in self.items if k == kind]


def started_statuses(ev):
    """The status texts with the first IN_PROGRESS put back when it came
    before the start had registered its callbacks (such events are not
    delivered)."""
    statuses = ev.of("status")
    return statuses if statuses[:1] == ["IN_PROGRESS"] else ["IN_PROGRESS"] + statuses


class StoreCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="brim-store-")

    def tearDown(self):
        store.cancel_all_downloads_and_wait()
        for name in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, name))
        os.rmdir(self.dir)

    def path(self, name="out.bin"):
        return os.path.join(self.dir, name)

    def assert_only_files(self, *names):
        """No temporary is left beside the targets."""
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(names))

    def read(self, name="out.bin"):
        with open(self.path(name), "rb") as f:
            return f.read()

    def blocking(self, key, name="out.bin"):
        ev = Events()
        started = time.monotonic()
        store.start_downloading_asset_files(args_for(key, self.path(name)), *ev.callbacks())
        returned = time.monotonic()
        self.assertTrue(ev.done.wait(60), ev.items)
        return ev, started, returned


class BlockingDownloadTest(StoreCase):
    def test_progress_at_multiples_of_five_then_100_twice_completed_and_completion(self):
        ev, _, _ = self.blocking(BIG)
        progress = ev.of("progress")
        self.assertGreaterEqual(len(progress), 3, ev.items)
        self.assertEqual(progress[-2:], [100, 100])
        steps = progress[:-2]
        self.assertTrue(all(p % 5 == 0 and 5 <= p <= 95 for p in steps), progress)
        self.assertEqual(steps, sorted(set(steps)))
        self.assertEqual(started_statuses(ev), ["IN_PROGRESS", "COMPLETED"])
        self.assertEqual(ev.of("error"), [])
        kinds = [k for k, _, _ in ev.items]
        self.assertEqual(kinds[-2:], ["status", "complete"])
        last_progress = [t for k, _, t in ev.items if k == "progress"][-1]
        completed = [t for k, v, t in ev.items if v == "COMPLETED"][0]
        self.assertGreaterEqual(completed - last_progress, 0.09)
        self.assertEqual(self.read(), object_bytes(BIG, OBJECTS[BIG]))
        self.assert_only_files("out.bin")

    def test_empty_object_reports_no_progress(self):
        ev, _, _ = self.blocking("empty.bin")
        self.assertEqual(ev.of("progress"), [])
        self.assertEqual(started_statuses(ev), ["IN_PROGRESS", "COMPLETED"])
        self.assertEqual(ev.of("complete"), [None])
        self.assertEqual(self.read(), b"")

    def test_missing_object_fails_and_keeps_the_older_file(self):
        with open(self.path(), "wb") as f:
            f.write(b"older asset")
        ev, _, _ = self.blocking("no/such/object.bin")
        self.assertEqual(ev.of("error"), [MISSING_KEY])
        self.assertEqual(started_statuses(ev), ["IN_PROGRESS", "FAILED"])
        self.assertEqual(ev.of("complete"), [])
        self.assertTrue(wait_until(lambda: store.has_error("no/such/object.bin")))
        self.assertEqual(store.get_error("no/such/object.bin"), MISSING_KEY)
        self.assertEqual(self.read(), b"older asset")
        self.assert_only_files("out.bin")

    def test_raising_and_none_callbacks_do_not_stop_the_download(self):
        def boom(*a):
            raise ValueError("callback fails")
        before = [store.has_error("queue/0.bin"), store.has_error("queue/1.bin")]
        store.start_downloading_asset_files(args_for("queue/0.bin", self.path("a.bin")), boom, boom, boom, boom)
        store.start_downloading_asset_files(args_for("queue/1.bin", self.path("b.bin")), None, None, None, None)
        self.assertEqual(self.read("a.bin"), object_bytes("queue/0.bin", OBJECTS["queue/0.bin"]))
        self.assertEqual(self.read("b.bin"), object_bytes("queue/1.bin", OBJECTS["queue/1.bin"]))
        self.assertEqual([store.has_error("queue/0.bin"), store.has_error("queue/1.bin")], before)

    def test_a_download_started_again_at_once_reports_no_zero(self):
        # The start returns when the transfer has ended, about 100 ms before
        # the first download's entries go: the second one's first report must
        # not come out as 0 against the first one's 100.
        first, second = Events(), Events()
        for _ in range(3):
            store.start_downloading_asset_files(args_for("queue/0.bin", self.path("a.bin")), *first.callbacks())
            store.start_downloading_asset_files(args_for("queue/0.bin", self.path("b.bin")), *second.callbacks())
            self.assertTrue(second.done.wait(60), second.items)
            second.done.clear()
        for ev in (first, second):
            self.assertTrue(all(p % 5 == 0 and 5 <= p <= 100 for p in ev.of("progress")), ev.items)

    def test_a_blocking_download_is_not_listed(self):
        ev = Events()
        t = threading.Thread(target=store.start_downloading_asset_files,
                             args=(args_for(BIG, self.path()),) + ev.callbacks())
        t.start()
        self.assertTrue(wait_until(lambda: ev.of("progress") or ev.done.is_set()))
        self.assertEqual([store.get_active_downloads(), store.num_active_downloads(), store.cancel_download(BIG),
                          store.get_download_status(BIG)], [[], 0, False, ""])
        t.join(120)
        self.assertTrue(ev.done.wait(60))

    def test_refused_starts(self):
        errors = []
        store.start_downloading_asset_files(args_for("one_mib.bin", ""), None, errors.append, None, None)
        self.assertEqual(errors, ["Output file name is empty"])
        with self.assertRaises(RuntimeError) as cm:
            store.start_downloading_asset_files(args_for("one_mib.bin", ""), None, None, None, None)
        self.assertEqual(str(cm.exception), "Output file name is empty")
        self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for("one_mib.bin", "")),
                         "no out file name")
        # A second start while the first is in progress.
        self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(BIG, self.path())), "")
        self.assertTrue(wait_until(lambda: store.is_downloading_id(BIG) or not store.get_download_status(BIG)))
        if store.is_downloading_id(BIG):
            self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(BIG, self.path("2"))),
                             "already downloading")
            store.start_downloading_asset_files(args_for(BIG, self.path("3")), None, errors.append, None, None)
            self.assertEqual(errors[-1], "Already downlaoding")
        store.cancel_download_and_wait(BIG)
        self.assertNotIn("2", os.listdir(self.dir))
        self.assertNotIn("3", os.listdir(self.dir))


class NonBlockingDownloadTest(StoreCase):
    def test_ids_statuses_percentages_and_cancel(self):
        with open(self.path(), "wb") as f:
            f.write(b"older asset")
        self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(BIG, self.path())), "")
        self.assertEqual(store.get_active_downloads(), [BIG])
        self.assertEqual(store.num_active_downloads(), 1)
        self.assertIn(store.get_download_status(BIG), ("NOT_STARTED", "IN_PROGRESS"))
        self.assertTrue(0 <= store.get_download_percentage(BIG) <= 100)
        self.assertTrue(store.cancel_download(BIG))
        self.assertTrue(wait_until(lambda: store.get_download_status(BIG) == ""))
        self.assertEqual([store.get_active_downloads(), store.num_active_downloads(),
                          store.get_download_percentage(BIG), store.is_downloading_id(BIG)], [[], 0, 0, False])
        self.assertTrue(store.has_error(BIG))
        self.assertEqual(store.get_error(BIG), "Cancelled")
        self.assertEqual(self.read(), b"older asset")
        self.assert_only_files("out.bin")
        self.assertFalse(store.cancel_download(BIG))
        self.assertFalse(store.cancel_download_and_wait(BIG))

    def test_percentage_rises_to_completion_and_the_entry_goes(self):
        key = "queue/2.bin"
        had_error = store.has_error(key)
        self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(key, self.path())), "")
        seen = set()
        while store.get_download_status(key):
            seen.add(store.get_download_percentage(key))
            time.sleep(0.001)
        self.assertTrue(all(0 <= p <= 100 for p in seen), seen)
        self.assertEqual(self.read(), object_bytes(key, OBJECTS[key]))
        self.assertEqual(store.has_error(key), had_error)
        self.assertFalse(store.cancel_download_and_wait(key))

    def test_cancel_and_wait_returns_after_the_end(self):
        self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(BIG, self.path())), "")
        self.assertTrue(store.cancel_download_and_wait(BIG))
        self.assertTrue(wait_until(lambda: store.get_download_status(BIG) == ""))
        self.assertEqual(store.get_error(BIG), "Cancelled")
        self.assert_only_files()

    def test_six_downloads_queue_behind_four_threads(self):
        keys = ["queue/%d.bin" % i for i in range(6)]
        for i, k in enumerate(keys):
            self.assertEqual(store.start_downloading_asset_files_non_blocking(args_for(k, self.path(str(i)))), "")
        samples = []
        while True:
            statuses = [store.get_download_status(k) for k in keys]
            samples.append(statuses)
            if not any(statuses):
                break
            time.sleep(0.001)
        self.assertTrue(any(s.count("NOT_STARTED") >= 2 for s in samples), samples[:3])
        self.assertTrue(all(s.count("IN_PROGRESS") <= 4 for s in samples))
        for i, k in enumerate(keys):
            self.assertEqual(self.read(str(i)), object_bytes(k, OBJECTS[k]))

    def test_cancel_all_and_wait_empties_the_list(self):
        keys = ["queue/%d.bin" % i for i in range(6)]
        for i, k in enumerate(keys):
            store.start_downloading_asset_files_non_blocking(args_for(k, self.path(str(i))))
        store.cancel_all_downloads_and_wait()
        self.assertEqual([store.get_active_downloads(), store.num_active_downloads()], [[], 0])
        # Each either finished before the cancel reached it or left nothing.
        for i, k in enumerate(keys):
            if store.has_error(k) and store.get_error(k) == "Cancelled" and str(i) in os.listdir(self.dir):
                self.assertEqual(self.read(str(i)), object_bytes(k, OBJECTS[k]))
        self.assertTrue(all(n in map(str, range(6)) for n in os.listdir(self.dir)))


CHILD = r"""
import json, os, sys, threading, time, pyzw_backend as m
s = m.store
out = {}
def args(key, path):
    a = s.StoreAssetDownloadArgs(); a.cloud_relative_path, a.output_file_name = key, path; return a
d = sys.argv[1]
m.initialize()
"""


class ChildProcessTest(unittest.TestCase):
    """Cases with settings of their own or a shutdown."""

    def run_child(self, body, **env):
        d = tempfile.mkdtemp(prefix="brim-store-child-")
        full = dict(os.environ, **env)
        p = subprocess.run([sys.executable, "-c", CHILD + body, d], env=full, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        lines = p.stdout.decode().splitlines()
        # The shutdown lines come from the C runtime, around the JSON line.
        data = [ln for ln in lines if ln.startswith("[")]
        self.assertEqual(len(data), 1, lines)
        left = sorted(os.listdir(d))
        for n in left:
            os.remove(os.path.join(d, n))
        os.rmdir(d)
        return json.loads(data[0]), [ln for ln in lines if ln != data[0]], left

    def test_wrong_keys_are_refused_with_403(self):
        body = r"""
errors, statuses = [], []
s.start_downloading_asset_files(args("one_mib.bin", os.path.join(d, "x")), None, errors.append, statuses.append, None)
while not s.has_error("one_mib.bin"): time.sleep(0.01)
print(json.dumps([errors, statuses, s.get_error("one_mib.bin")]), flush=True)
"""
        for name, env in (("wrong secret", {"BRIM_STORE_SECRET": "not-the-secret"}),
                          ("unknown key id", {"BRIM_STORE_KEY_ID": "AKIAUNKNOWNUNKNOWN00"})):
            with self.subTest(name):
                (errors, statuses, error), _, left = self.run_child(body, **env)
                self.assertEqual(len(errors), 1)
                self.assertTrue(errors[0])
                self.assertIn(statuses, (["IN_PROGRESS", "FAILED"], ["FAILED"]))
                self.assertEqual(error, errors[0])
                self.assertEqual(left, [])
                self.assertNotIn(SERVER["secret"], errors[0])

    def test_shutdown_with_transfers_running_and_the_errors_that_outlive_it(self):
        body = r"""
statuses, progress = [], []
t = threading.Thread(target=s.start_downloading_asset_files,
                     args=(args("big/sixty_four_mib.bin", os.path.join(d, "blocking")), progress.append, None,
                           statuses.append, None))
t.start()
s.start_downloading_asset_files_non_blocking(args("queue/3.bin", os.path.join(d, "polled")))
s.cancel_download_and_wait("queue/3.bin")
while not progress and not statuses: time.sleep(0.001)
m.shutdown()
t.join(60)
alive = t.is_alive()
out = [alive, statuses, s.has_error("queue/3.bin"), s.get_error("queue/3.bin"), s.get_active_downloads(),
       s.start_downloading_asset_files_non_blocking(args("one_mib.bin", os.path.join(d, "after")))]
# A later success of the same id leaves the old error in place.
m.initialize()
s.start_downloading_asset_files(args("queue/3.bin", os.path.join(d, "polled")), None, None, None, None)
out += [s.has_error("queue/3.bin"), s.get_error("queue/3.bin"), os.path.getsize(os.path.join(d, "polled"))]
print(json.dumps(out), flush=True)
"""
        out, rest, left = self.run_child(body)
        alive, statuses, has_error, error, active, after, has_error2, error2, size = out
        self.assertFalse(alive)
        # The first status can come before the start registered its callbacks;
        # a fast transfer can complete before the shutdown reaches it.
        self.assertIn(statuses, (["IN_PROGRESS", "CANCELED"], ["CANCELED"], ["IN_PROGRESS", "COMPLETED"],
                                 ["COMPLETED"]))
        self.assertEqual([has_error, error, active, after], [True, "Cancelled", [], "database is not initialized"])
        self.assertEqual([has_error2, error2, size], [True, "Cancelled", OBJECTS["queue/3.bin"]])
        self.assertEqual(rest, ["Shutdown zw_backend!", "Shutdown zw_backend!"])
        expected = ["polled"] + (["blocking"] if statuses[-1] == "COMPLETED" else [])
        self.assertEqual(left, sorted(expected))


if __name__ == "__main__":
    unittest.main()
