"""The analytics submodule against the database stub (ctest fixture
backend_mongo; its state folder in BRIM_BACKEND_MONGO_STATE). This process
is initialised once for all cases; the cases before the set-up and after a
shutdown run in a child interpreter."""

import json
import os
import subprocess
import sys
import threading
import time
import unittest

STATE = os.environ["BRIM_BACKEND_MONGO_STATE"]
with open(os.path.join(STATE, "mongo.json")) as f:
    PORT = json.load(f)["port"]
# Databases of this run's own: both interpreters' runs share the stub.
TAG = "%d_%d" % (sys.version_info[1], os.getpid())
QA, UPLOADS = "brimqa%s.records" % TAG, "brimup%s.documents" % TAG
SETTINGS = {
    "BRIM_STORE_ENDPOINT": "https://localhost:1",
    "BRIM_STORE_KEY_ID": "unused",
    "BRIM_STORE_SECRET": "unused",
    # Stalled calls give up after 10 s, well after the pool's 2 s wait.
    "BRIM_ANALYTICS_URI": "mongodb://127.0.0.1:%d/?serverSelectionTimeoutMS=10000&socketTimeoutMS=10000"
                          "&connectTimeoutMS=10000" % PORT,
    "BRIM_ANALYTICS_NAMES": "brimqa%s,records,brimup%s,documents" % (TAG, TAG),
}
os.environ.update(SETTINGS)

import pyzw_backend  # noqa: E402

analytics = pyzw_backend.analytics
POOL_TIMEOUT = "failed to acquire client, possibly due to parameter 'waitQueueTimeoutMS' limits."


def setUpModule():
    pyzw_backend.initialize()


def dump():
    try:
        with open(os.path.join(STATE, "dump.json")) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def records(name=QA, **match):
    return [d for d in dump().get(name, []) if all(d.get(k) == v for k, v in match.items())]


def without_stamp(doc):
    return {k: v for k, v in doc.items() if k != "timestamp"}


class RegisterTest(unittest.TestCase):
    def test_upserts_set_the_fields_each_function_names(self):
        e = "upserts@example.com"
        analytics.register_qa(e, "q1", "a1", "free")
        self.assertFalse(analytics.was_error(), analytics.get_last_error_msg())
        [first] = records(email=e, q="q1")
        self.assertEqual(without_stamp(first), {"email": e, "q": "q1", "a": "a1", "license_type": "free", "rating": -1})
        self.assertIn("$date", first["timestamp"])

        time.sleep(0.01)
        analytics.register_qa(e, "q1", "a2", "pro")
        [again] = records(email=e, q="q1")
        self.assertEqual(without_stamp(again), {"email": e, "q": "q1", "a": "a2", "license_type": "pro", "rating": -1})
        self.assertGreater(again["timestamp"]["$date"], first["timestamp"]["$date"])

        analytics.register_qa_rate(e, "q1", "a2", 4)
        [rated] = records(email=e, q="q1")
        self.assertEqual(without_stamp(rated), {"email": e, "q": "q1", "a": "a2", "license_type": "pro", "rating": 4})

        # No record for this answer: one is made from the filter and the rating.
        analytics.register_qa_rate(e, "q1", "a3", 0)
        self.assertFalse(analytics.was_error())
        [made] = records(email=e, q="q1", a="a3")
        self.assertEqual(without_stamp(made), {"email": e, "q": "q1", "a": "a3", "rating": 0})
        self.assertIn("timestamp", made)

        analytics.register_qa_with_rating(e, "q2", "a", "free", 5)
        [both] = records(email=e, q="q2")
        self.assertEqual(without_stamp(both), {"email": e, "q": "q2", "a": "a", "license_type": "free", "rating": 5})

    def test_refused_arguments_write_nothing(self):
        before = dump()
        cases = [
            ("register_qa, empty question", lambda: analytics.register_qa("x@e", "", "a", "t")),
            ("register_qa, empty answer", lambda: analytics.register_qa("x@e", "q", "", "t")),
            ("register_qa, empty type", lambda: analytics.register_qa("x@e", "q", "a", "")),
            ("register_qa_rate, rating -1", lambda: analytics.register_qa_rate("x@e", "q", "a", -1)),
            ("register_qa_rate, empty answer", lambda: analytics.register_qa_rate("x@e", "q", "", 1)),
            ("register_qa_with_rating, rating -1", lambda: analytics.register_qa_with_rating("x@e", "q", "a", "t", -1)),
            ("register_qa_with_rating, empty type", lambda: analytics.register_qa_with_rating("x@e", "q", "a", "", 1)),
        ]
        for name, call in cases:
            with self.subTest(name):
                self.assertIsNone(call())
                self.assertTrue(analytics.was_error())
                self.assertEqual(analytics.get_last_error_msg(), "Invalid arguments")
        self.assertEqual(dump(), before)
        analytics.register_qa("", "empty email", "a", "t")
        self.assertFalse(analytics.was_error())
        self.assertEqual(analytics.get_last_error_msg(), "")
        self.assertEqual(len(records(email="", q="empty email")), 1)

    def test_texts_end_at_their_first_nul(self):
        analytics.register_qa("nul@e\0hidden", "q\0hidden", "a\0hidden", "t\0hidden")
        self.assertFalse(analytics.was_error())
        [r] = records(email="nul@e", q="q")
        self.assertEqual(without_stamp(r), {"email": "nul@e", "q": "q", "a": "a", "license_type": "t", "rating": -1})
        # Non-empty by length, so accepted, and stored as the empty text.
        analytics.register_qa("nul2@e", "\0q", "a", "t")
        self.assertFalse(analytics.was_error())
        self.assertEqual(len(records(email="nul2@e", q="")), 1)


class UploadTest(unittest.TestCase):
    def count(self):
        return len(dump().get(UPLOADS, []))

    def test_upload(self):
        self.assertEqual(analytics.upload([]), 0)
        self.assertFalse(analytics.was_error())
        n = self.count()
        self.assertEqual(analytics.upload(['{"kind": "relaxed", "n": 1, "d": {"$date": "2020-01-02T03:04:05Z"}}',
                                           '{"kind": "canonical", "n": {"$numberInt": "7"}}']), 2)
        self.assertFalse(analytics.was_error())
        docs = dump()[UPLOADS][n:]
        self.assertEqual([(d["kind"], d["n"]) for d in docs], [("relaxed", 1), ("canonical", 7)])

        # One text that does not parse: nothing goes in.
        self.assertEqual(analytics.upload(['{"ok": 1}', '{"broken": ']), 0)
        self.assertTrue(analytics.was_error())
        self.assertTrue(analytics.get_last_error_msg())
        self.assertEqual(self.count(), n + 2)

        # A success after the failure clears the text.
        self.assertEqual(analytics.upload(('{"again": true}',)), 1)
        self.assertFalse(analytics.was_error())

    def test_an_insert_that_fails_part_way_returns_0(self):
        n = self.count()
        self.assertEqual(analytics.upload(['{"_id": 77, "v": 1}', '{"_id": 77, "v": 2}', '{"_id": 78}']), 0)
        self.assertTrue(analytics.was_error())
        self.assertTrue(analytics.get_last_error_msg())
        # Ordered: the first went in, nothing after the failure.
        self.assertEqual(self.count(), n + 1)


class PoolTimeoutTest(unittest.TestCase):
    def test_a_call_finding_every_client_busy_gives_up_after_2000_ms(self):
        stall = os.path.join(STATE, "stall")
        open(stall, "w").close()
        try:
            busy = [threading.Thread(target=analytics.register_qa, args=("busy%d@e" % i, "q", "a", "t"))
                    for i in range(100)]
            for t in busy:
                t.start()
            # Time for every thread to take its client (slow under the
            # sanitizers); the stalled calls hold them for 10 s.
            time.sleep(3.0)
            started = time.monotonic()
            analytics.register_qa("late@e", "q", "a", "t")
            waited = time.monotonic() - started
            message = analytics.get_last_error_msg()
        finally:
            os.remove(stall)
        for t in busy:
            t.join(60)
        self.assertEqual(message, POOL_TIMEOUT, waited)
        self.assertGreaterEqual(waited, 1.9)
        self.assertLess(waited, 8.0)
        self.assertEqual(records(email="late@e"), [])


CHILD = "import json, os, pyzw_backend as m\na = m.analytics\n"


class OutsideTheSetUpTest(unittest.TestCase):
    def run_child(self, body):
        p = subprocess.run([sys.executable, "-c", CHILD + body], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return [ln for ln in p.stdout.decode().splitlines() if ln.startswith("[")]

    def test_before_initialize_nothing_happens_and_nothing_is_stored(self):
        out = self.run_child("a.register_qa('', '', '', '')\n"
                             "r = [a.upload(['{\"before\": 1}']), a.was_error(), a.get_last_error_msg()]\n"
                             "m.initialize()\nr += [a.was_error(), a.get_last_error_msg()]\n"
                             "print(json.dumps(r), flush=True)\n")
        self.assertEqual(json.loads(out[0]), [0, False, "", False, ""])

    def test_analytics_work_after_shutdown(self):
        out = self.run_child("m.initialize(); m.shutdown()\n"
                             "a.register_qa('after@e', 'q', 'a', 't')\n"
                             "r = [a.was_error(), a.upload(['{\"after_shutdown\": 1}'])]\n"
                             "a.register_qa('after@e', '', 'a', 't')\n"
                             "r += [a.was_error(), a.get_last_error_msg()]\n"
                             "print(json.dumps(r), flush=True)\n")
        self.assertEqual(json.loads(out[0]), [False, 1, True, "Invalid arguments"])
        self.assertEqual(len(records(email="after@e")), 1)


if __name__ == "__main__":
    unittest.main()
