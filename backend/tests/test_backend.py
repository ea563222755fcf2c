"""pyzw_backend in the interpreter it was built for: the module entry and its
version check, the lifecycle, the bindings, and the tagging client against a
loopback stub. The tests run the test build (on PYTHONPATH); the import and
version tests load the release build from BRIM_BACKEND_RELEASE_DIR."""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from stub_server import Stub  # noqa: E402
from tagging_request import PROMPT, expected_body  # noqa: E402

import pyzw_backend  # noqa: E402

tagging = pyzw_backend.tagging
store = pyzw_backend.store
analytics = pyzw_backend.analytics

RELEASE_DIR = os.environ["BRIM_BACKEND_RELEASE_DIR"]
BUILT_FOR = os.environ["BRIM_BACKEND_BUILT_FOR"]
OTHER_PYTHON = os.environ.get("BRIM_BACKEND_OTHER_PYTHON", "")
CERTS = os.environ["BRIM_BACKEND_TEST_CERTS"]
DEFAULT_TOKEN = os.environ["BRIM_BACKEND_DEFAULT_CLIENT_TOKEN"]

SETTINGS = ("BRIM_OPENAI_KEY", "BRIM_API_BASE_URL", "BRIM_CLIENT_TOKEN", "BRIM_TAGGING_MODEL",
            "BRIM_BACKEND_TEST_OPENAI_BASE_URL", "BRIM_BACKEND_TEST_CA_FILE", "BRIM_BACKEND_DIAGNOSTICS",
            "BRIM_BACKEND_TEST_FAIL_POOL")
NO_ANSWER = "Failed to get a response from the AI model"
NOT_ACCESSIBLE = "OpenAI server is not accessible from your country.\n"
RESPONDED = "OpenAI server correctly responded.\n"
INT_MIN = -2 ** 31


def release_module_path():
    found = glob.glob(os.path.join(RELEASE_DIR, "pyzw_backend*.so"))
    assert len(found) == 1, found
    return found[0]


def run_python(code, env=None, python=None, pythonpath=None):
    """Runs code in a fresh interpreter; returns (returncode, stdout, stderr)."""
    full = dict(os.environ)
    if pythonpath is not None:
        full["PYTHONPATH"] = pythonpath
    full.update(env or {})
    for k, v in list(full.items()):
        if v is None:
            del full[k]
    p = subprocess.run([python or sys.executable, "-c", code], env=full, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def clear_settings():
    for k in SETTINGS:
        os.environ.pop(k, None)
    tagging.set_openai_proxy("")


# ---------------------------------------------------------------------------
class ImportTest(unittest.TestCase):
    def test_release_build_imports_with_its_functions_and_submodules(self):
        code = (
            "import sys, types, pyzw_backend as m\n"
            "funcs = sorted(k for k, v in vars(m).items() if not k.startswith('_') and callable(v))\n"
            "subs = sorted(k for k, v in vars(m).items() if isinstance(v, types.ModuleType))\n"
            "print(repr((m.__name__, m.__doc__, funcs, subs,"
            " [(s, getattr(m, s).__doc__, sys.modules.get('pyzw_backend.' + s) is getattr(m, s))"
            "  for s in ('tagging', 'analytics', 'store')])))\n")
        rc, out, err = run_python(code, pythonpath=RELEASE_DIR)
        self.assertEqual(rc, 0, err)
        self.assertEqual(eval(out), ("pyzw_backend", None, ["initialize", "is_initialized", "shutdown"],
                                     ["analytics", "store", "tagging"],
                                     [("tagging", None, True), ("analytics", "analytics uploader", True),
                                      ("store", "store management", True)]))

    def test_other_interpreter_gets_the_mismatch_text(self):
        if not os.access(OTHER_PYTHON, os.X_OK):
            self.skipTest("no interpreter at %s" % OTHER_PYTHON)
        # The other interpreter would not find the file by its versioned
        # suffix; a copy under the plain ".so" suffix is one any interpreter
        # tries to import.
        code = (
            "import sys\n"
            "sys.path.insert(0, sys.argv[1])\n"
            "try:\n"
            "    import pyzw_backend\n"
            "    print('imported')\n"
            "except ImportError as e:\n"
            "    print(repr((str(e), sys.version, 'pyzw_backend' in sys.modules)))\n")
        with tempfile.TemporaryDirectory() as folder:
            shutil.copyfile(release_module_path(), os.path.join(folder, "pyzw_backend.so"))
            p = subprocess.run([OTHER_PYTHON, "-c", code, folder], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60,
                               env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
        self.assertEqual(p.returncode, 0, p.stderr)
        message, version, registered = eval(p.stdout.decode())
        self.assertEqual(message, "Python version mismatch: module was compiled for Python %s, but the interpreter "
                                  "version is incompatible: %s." % (BUILT_FOR, version))
        self.assertFalse(registered)

    def test_declared_signatures(self):
        R, A = "pyzw_backend.tagging.Result", "pyzw_backend.store.StoreAssetDownloadArgs"
        cb = ("progress_callback: Callable[[int], None], error_callback: Callable[[str], None], "
              "status_change_callback: Callable[[str], None], complete_callback: Callable[[], None]")
        table = [
            (pyzw_backend.initialize, "initialize() -> None"),
            (pyzw_backend.shutdown, "shutdown() -> None"),
            (pyzw_backend.is_initialized, "is_initialized() -> bool"),
            (tagging.check_openai_is_reachable, "check_openai_is_reachable() -> " + R),
            (tagging.tag_assets_from_image, "tag_assets_from_image(arg0: str, arg1: int, arg2: int) -> " + R),
            (tagging.get_openai_proxy, "get_openai_proxy() -> str"),
            (tagging.set_openai_proxy, "set_openai_proxy(arg0: str) -> None"),
            (analytics.upload, "upload(json_objects_list: List[str]) -> int"),
            (analytics.was_error, "was_error() -> bool"),
            (analytics.get_last_error_msg, "get_last_error_msg() -> str"),
            (analytics.register_qa, "register_qa(arg0: str, arg1: str, arg2: str, arg3: str) -> None"),
            (analytics.register_qa_rate, "register_qa_rate(arg0: str, arg1: str, arg2: str, arg3: int) -> None"),
            (analytics.register_qa_with_rating,
             "register_qa_with_rating(arg0: str, arg1: str, arg2: str, arg3: str, arg4: int) -> None"),
            (store.start_downloading_asset_files,
             "start_downloading_asset_files(args: %s, %s) -> None" % (A, cb)),
            (store.start_downloading_asset_files_non_blocking,
             "start_downloading_asset_files_non_blocking(args: %s) -> str" % A),
            (store.cancel_download, "cancel_download(download_id: str) -> bool"),
            (store.is_downloading_id, "is_downloading_id(download_id: str) -> bool"),
            (store.is_downloading_args, "is_downloading_args(download_id: %s) -> bool" % A),
            (store.cancel_all_downloads, "cancel_all_downloads() -> None"),
            (store.cancel_all_downloads_and_wait, "cancel_all_downloads_and_wait() -> None"),
            (store.cancel_download_and_wait, "cancel_download_and_wait(download_id: str) -> bool"),
            (store.num_active_downloads, "num_active_downloads() -> int"),
            (store.get_download_percentage, "get_download_percentage(download_id: str) -> int"),
            (store.get_download_status, "get_download_status(download_id: str) -> str"),
            (store.get_active_downloads, "get_active_downloads() -> List[str]"),
            (store.has_error, "has_error(download_id: str) -> bool"),
            (store.get_error, "get_error(download_id: str) -> str"),
            (tagging.Result.success.fget, "(arg0: %s) -> bool" % R),
            (tagging.Result.__bool__, "__bool__(self: %s) -> bool" % R),
            (tagging.Result.outcome.fget, "(arg0: %s) -> str" % R),
            (store.StoreAssetDownloadArgs.__init__, "__init__(self: %s) -> None" % A),
            (store.StoreAssetDownloadArgs.email.fset, "(self: %s, arg0: str) -> None" % A),
            (store.StoreAssetDownloadArgs.__repr__, "__repr__(self: %s) -> str" % A),
        ]
        for func, signature in table:
            with self.subTest(signature):
                self.assertEqual(func.__doc__.strip().splitlines()[0], signature)


# ---------------------------------------------------------------------------
SHUTDOWN_LINE = "Shutdown zw_backend!\n"

# Placeholder deployment settings: nothing is reached through them in these
# cases. The values are marked so that a test can see none of them printed.
DEPLOYMENT = {
    "BRIM_STORE_ENDPOINT": "https://localhost:1",
    "BRIM_STORE_KEY_ID": "KEYID-SECRET-MARK",
    "BRIM_STORE_SECRET": "SECRET-SECRET-MARK",
    "BRIM_ANALYTICS_URI": "mongodb://127.0.0.1:1/?appname=URI-SECRET-MARK",
    "BRIM_ANALYTICS_NAMES": "qa,records,uploads,documents",
}


class LifecycleTest(unittest.TestCase):
    """Each case in a fresh interpreter: the flags are process-wide and the
    shutdown line goes to the C runtime's standard output."""

    def check(self, body, expected_out, env=None):
        code = "import os, pyzw_backend as m\nP = lambda *a: print(*a, flush=True)\n" + body
        rc, out, err = run_python(code, env=dict(DEPLOYMENT, **(env or {})))
        self.assertEqual(rc, 0, err)
        self.assertEqual(out, expected_out)

    def test_cases(self):
        cases = [
            ("fresh module", "P(m.is_initialized())", "False\n"),
            ("shutdown before initialize", "m.shutdown(); P(m.is_initialized())", "False\n"),
            ("initialize twice, shutdown twice",
             "m.initialize(); P(m.is_initialized()); m.initialize(); P(m.is_initialized())\n"
             "m.shutdown(); P(m.is_initialized()); m.shutdown(); P('end')",
             "True\nTrue\n" + SHUTDOWN_LINE + "False\nend\n"),
            ("exit hook", "m.initialize(); P('end')", "end\n" + SHUTDOWN_LINE),
            ("exit hook is its own callable", "m.initialize(); m.shutdown = None; P('end')", "end\n" + SHUTDOWN_LINE),
            ("initialize after shutdown",
             "m.initialize(); m.shutdown(); m.initialize(); P(m.is_initialized())\n"
             "P(m.store.start_downloading_asset_files_non_blocking(m.store.StoreAssetDownloadArgs()))",
             SHUTDOWN_LINE + "True\nno out file name\n" + SHUTDOWN_LINE),
            ("tagging works before initialize and after shutdown",
             "P(m.tagging.tag_assets_from_image('', 0, 1).errorMessage); m.initialize(); m.shutdown()\n"
             "P(m.tagging.tag_assets_from_image('', 0, 1).errorMessage)",
             "Invalid grid or cell size\n" + SHUTDOWN_LINE + "Invalid grid or cell size\n"),
        ]
        for name, body, out in cases:
            with self.subTest(name):
                self.check(body, out)

    def test_missing_or_malformed_setting_fails_the_set_up_for_good(self):
        body = ("try:\n    m.initialize()\nexcept RuntimeError as e:\n    P('raised', e)\n"
                "P(m.is_initialized())\n"
                "os.environ.update(%r)\n"
                "m.initialize(); P(m.is_initialized()); m.shutdown(); P('end')" % (DEPLOYMENT,))
        cases = [(name, {name: None}, name + " is not set") for name in DEPLOYMENT]
        cases += [(name + " empty", {name: ""}, name + " is not set") for name in DEPLOYMENT]
        cases += [
            ("line feed in the key id", {"BRIM_STORE_KEY_ID": "KEYID-SECRET-MARK\nX-Injected: 1"},
             "BRIM_STORE_KEY_ID holds a line break"),
            ("carriage return in the secret", {"BRIM_STORE_SECRET": "SECRET-SECRET-MARK\r"},
             "BRIM_STORE_SECRET holds a line break"),
            ("line feed in the endpoint", {"BRIM_STORE_ENDPOINT": "https://localhost:1\nHost: x"},
             "BRIM_STORE_ENDPOINT holds a line break"),
            ("connection string the driver refuses", {"BRIM_ANALYTICS_URI": "mysql://URI-SECRET-MARK@host/"},
             "The connection string in BRIM_ANALYTICS_URI is refused"),
            ("connection string with a bad option value",
             {"BRIM_ANALYTICS_URI": "mongodb://127.0.0.1/?appname=x&w=URI-SECRET-MARK&journal=maybe"},
             "The connection string in BRIM_ANALYTICS_URI is refused"),
        ]
        names_text = ("BRIM_ANALYTICS_NAMES needs four comma-separated names: Q&A database, Q&A collection, "
                      "upload database, upload collection")
        for names in ("qa,records,uploads", "qa,records,uploads,documents,more", "qa,,uploads,documents",
                      "qa,records,uploads,"):
            cases.append(("names " + names, {"BRIM_ANALYTICS_NAMES": names}, names_text))
        for name, env, message in cases:
            with self.subTest(name):
                rc, out, err = run_python("import os, pyzw_backend as m\nP = lambda *a: print(*a, flush=True)\n"
                                          + body, env=dict(DEPLOYMENT, **env))
                self.assertEqual(rc, 0, err)
                self.assertEqual(out, "raised %s\nFalse\nFalse\nend\n" % message)
                self.assertNotIn("SECRET-MARK", out + err)

    def test_set_up_failure_after_the_driver_keeps_the_module_uninitialised(self):
        body = ("try:\n    m.initialize()\nexcept RuntimeError as e:\n    P('raised', e)\n"
                "P(m.is_initialized())\n"
                "del os.environ['BRIM_BACKEND_TEST_FAIL_POOL']\n"
                "m.initialize(); P(m.is_initialized()); m.shutdown(); P('end')")
        self.check(body, "raised the connection string is refused\nFalse\nFalse\nend\n",
                   env={"BRIM_BACKEND_TEST_FAIL_POOL": "1"})


# ---------------------------------------------------------------------------
class BindingTest(unittest.TestCase):
    def setUp(self):
        clear_settings()

    def test_result_has_no_constructor_and_read_only_properties(self):
        with self.assertRaises(TypeError) as cm:
            tagging.Result()
        self.assertTrue(str(cm.exception).endswith("pyzw_backend.tagging.Result: No constructor defined!"))
        r = tagging.tag_assets_from_image("", 0, 1)
        self.assertIsInstance(r, tagging.Result)
        self.assertEqual((bool(r), r.success, r.errorMessage, r.outcome), (False, False, "Invalid grid or cell size", ""))
        for name in ("success", "errorMessage", "outcome"):
            with self.subTest(name), self.assertRaises(AttributeError):
                setattr(r, name, "x")
        self.assertIsNot(tagging.tag_assets_from_image("", 0, 1), r)

    def test_download_args_fields_and_repr(self):
        a = store.StoreAssetDownloadArgs()
        self.assertEqual(repr(a), "<StoreAssetDownloadArgs>[email: , provider_id: , pack_id: , asset_id: , "
                                  "output_file_name: ]")
        a.email, a.provider_id, a.pack_id, a.asset_id = "a,b@c", "pr", "pk", "é"
        a.output_file_name, a.price_id, a.cloud_relative_path = "out.bin", "PRICE", "CLOUD"
        self.assertEqual(repr(a), "<StoreAssetDownloadArgs>[email: a,b@c, provider_id: pr, pack_id: pk, "
                                  "asset_id: é, output_file_name: out.bin]")
        self.assertEqual((a.price_id, a.cloud_relative_path), ("PRICE", "CLOUD"))
        with self.assertRaises(TypeError):
            a.email = 5
        with self.assertRaises(TypeError):
            store.StoreAssetDownloadArgs("x")

    def test_arguments_that_do_not_convert(self):
        a = store.StoreAssetDownloadArgs()
        calls = [
            ("keyword image", lambda: tagging.tag_assets_from_image(image="", cell=1, grid=1)),
            ("keyword cell", lambda: tagging.tag_assets_from_image("", cell=1, grid=1)),
            ("float cell", lambda: tagging.tag_assets_from_image("", 1.0, 1)),
            ("2^31 grid", lambda: tagging.tag_assets_from_image("", 1, 2 ** 31)),
            ("below int32", lambda: tagging.tag_assets_from_image("", INT_MIN - 1, 1)),
            ("is_downloading_args under args", lambda: store.is_downloading_args(args=a)),
            ("upload of a str", lambda: analytics.upload("abc")),
            ("no defaults", lambda: store.cancel_download()),
        ]
        for name, call in calls:
            with self.subTest(name), self.assertRaises(TypeError):
                call()
        self.assertFalse(store.is_downloading_args(download_id=a))
        self.assertTrue(tagging.tag_assets_from_image("", 2 ** 31 - 1, INT_MIN) is not None)
        for call in (lambda: store.is_downloading_args(None),
                     lambda: store.start_downloading_asset_files_non_blocking(None),
                     lambda: store.start_downloading_asset_files(None, None, None, None, None)):
            with self.assertRaises(RuntimeError):
                call()

    def test_store_and_analytics_answer_as_before_the_set_up(self):
        a = store.StoreAssetDownloadArgs()
        a.cloud_relative_path, a.output_file_name = "pack/asset.zip", "/tmp/unused"
        with self.assertRaises(RuntimeError) as cm:
            store.start_downloading_asset_files(a, None, None, None, None)
        self.assertEqual(str(cm.exception), "Database is not initialized")
        errors = []
        store.start_downloading_asset_files(a, None, errors.append, None, None)
        self.assertEqual(errors, ["Database is not initialized"])

        def raising(text):
            raise ValueError("from the callback: " + text)
        with self.assertRaises(ValueError) as cm:
            store.start_downloading_asset_files(a, None, raising, None, None)
        self.assertEqual(str(cm.exception), "from the callback: Database is not initialized")
        self.assertEqual(store.start_downloading_asset_files_non_blocking(a), "database is not initialized")
        self.assertEqual([store.cancel_download("x"), store.is_downloading_id("x"), store.cancel_download_and_wait("x"),
                          store.num_active_downloads(), store.get_download_percentage("x"),
                          store.get_download_status("x"), store.get_active_downloads(), store.has_error("x"),
                          store.get_error("x"), store.cancel_all_downloads(), store.cancel_all_downloads_and_wait()],
                         [False, False, False, 0, 0, "", [], False, "", None, None])
        self.assertEqual([analytics.upload(['{"a": 1}']), analytics.upload(()), analytics.was_error(),
                          analytics.get_last_error_msg(), analytics.register_qa("e", "q", "a", "t"),
                          analytics.register_qa_rate("e", "q", "a", 1),
                          analytics.register_qa_with_rating("e", "q", "a", "t", 1)],
                         [0, 0, False, "", None, None, None])

    def test_proxy_round_trip(self):
        for url in ("http://127.0.0.1:1/x", "not a url at all ü", ""):
            tagging.set_openai_proxy(url)
            self.assertEqual(tagging.get_openai_proxy(), url)


# ---------------------------------------------------------------------------
def subset_valid(schema, value):
    """The Draft 2020-12 keywords the tagging schema uses, for interpreters
    without jsonschema."""
    t = schema.get("type")
    kinds = {"object": dict, "array": list, "string": str}
    if t == "integer":
        if not isinstance(value, int) or isinstance(value, bool):
            return False
    elif t in kinds and not isinstance(value, kinds[t]):
        return False
    if isinstance(value, dict):
        props = schema.get("properties", {})
        if any(k not in value for k in schema.get("required", [])):
            return False
        if schema.get("additionalProperties") is False and any(k not in props for k in value):
            return False
        return all(subset_valid(props[k], v) for k, v in value.items() if k in props)
    if isinstance(value, list) and "items" in schema:
        return all(subset_valid(schema["items"], v) for v in value)
    return True


# Header lines libcurl adds by itself; everything else is the client's own.
LIBRARY_HEADERS = {"host", "accept", "content-length", "expect"}

PROBE_IN_CHILD = (
    "import json, sys, pyzw_backend as m\n"
    "m.tagging.set_openai_proxy(sys.argv[1])\n"
    "r = m.tagging.check_openai_is_reachable()\n"
    "print(json.dumps([r.success, r.errorMessage, r.outcome]))\n")


class StubCase(unittest.TestCase):
    tls = False

    def setUp(self):
        clear_settings()
        self.stub = Stub(CERTS if self.tls else None)

    def tearDown(self):
        self.stub.stop()
        clear_settings()

    def probe(self, proxy="", **env):
        """The probe keeps the interpreter lock for its whole request, so it
        runs in a child process while the stub serves from this one."""
        full = dict(os.environ)
        full.update(env)
        p = subprocess.run([sys.executable, "-c", PROBE_IN_CHILD, proxy], env=full, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr)
        return tuple(json.loads(p.stdout))

    def tag(self, image="aGk=", cell=1, grid=1, **env):
        os.environ.update(env)
        return tagging.tag_assets_from_image(image, cell, grid)


class RouteTest(StubCase):
    def test_routes_and_header_lines(self):
        base = self.stub.url
        key = "sk-test-ü"
        proxy = base + "/custom/chat?x=1"
        # (name, environment, custom proxy, function, expected path or None, expected second header line)
        token = "X-Brim-Client-Token: " + DEFAULT_TOKEN
        bearer = "Authorization: Bearer " + key
        cases = [
            ("probe, proxy route", {"BRIM_API_BASE_URL": base}, "", "probe", "/openai-tagging/v1/models", token),
            ("tag, proxy route", {"BRIM_API_BASE_URL": base}, "", "tag", "/openai-tagging/v1/chat/completions", token),
            ("one trailing slash dropped", {"BRIM_API_BASE_URL": base + "/"}, "", "probe",
             "/openai-tagging/v1/models", token),
            ("only one slash dropped", {"BRIM_API_BASE_URL": base + "//"}, "", "tag",
             "//openai-tagging/v1/chat/completions", token),
            ("own client token", {"BRIM_API_BASE_URL": base, "BRIM_CLIENT_TOKEN": "tok-1"}, "", "probe",
             "/openai-tagging/v1/models", "X-Brim-Client-Token: tok-1"),
            ("probe, own key", {"BRIM_OPENAI_KEY": key, "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base}, "", "probe",
             "/v1/models", bearer),
            ("tag, own key", {"BRIM_OPENAI_KEY": key, "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base}, "", "tag",
             "/v1/chat/completions", bearer),
            ("tag, custom proxy", {"BRIM_API_BASE_URL": base}, proxy, "tag", "/custom/chat?x=1", token),
            ("probe, custom proxy and key", {"BRIM_OPENAI_KEY": key, "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base},
             proxy, "probe", "/v1/models", bearer),
            ("tag, custom proxy and key: the key goes to the proxy",
             {"BRIM_OPENAI_KEY": key, "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base}, proxy, "tag",
             "/custom/chat?x=1", bearer),
            ("probe, custom proxy equal to the proxy route", {"BRIM_API_BASE_URL": base},
             base + "/openai-tagging/v1/chat/completions", "probe", "/openai-tagging/v1/models", token),
        ]
        for name, env, custom, function, path, second in cases:
            with self.subTest(name):
                clear_settings()
                self.stub.answer(200, '{"object":"list","choices":[]}')
                if function == "probe":
                    result = self.probe(custom, **env)
                    self.assertEqual(result, (True, "", RESPONDED))
                else:
                    tagging.set_openai_proxy(custom)
                    self.assertTrue(self.tag(**env).success)
                got = self.stub.taken()
                self.assertEqual(len(got), 1)
                r = got[0]
                self.assertEqual((r.method, r.path), ("GET" if function == "probe" else "POST", path))
                own = [(k, v) for k, v in r.headers if k.lower() not in LIBRARY_HEADERS]
                self.assertEqual([k + ": " + v for k, v in own],
                                 ["Content-Type: application/json", second.encode("utf-8").decode("latin-1")])

    def test_custom_proxy_without_key_answers_the_probe_without_a_request(self):
        result = self.probe(self.stub.url + "/custom", BRIM_API_BASE_URL=self.stub.url)
        self.assertEqual(result, (True, "", "You are using a custom OpenAI proxy.\n"))
        self.assertEqual(self.stub.taken(), [])

    def test_redirects_are_not_followed(self):
        self.stub.answer(302, "", [("Location", self.stub.url + "/elsewhere")])
        self.assertEqual(self.probe(BRIM_API_BASE_URL=self.stub.url), (False, NOT_ACCESSIBLE, ""))
        self.assertEqual([r.path for r in self.stub.taken()], ["/openai-tagging/v1/models"])


class StubSelfTest(StubCase):
    def test_malformed_requests_get_400(self):
        import socket
        port = self.stub.server.server_address[1]
        for raw in (b"POST /t HTTP/1.1\r\nHost: x\r\n\r\n", b"POST /t HTTP/1.1\r\nContent-Length: ab\r\n\r\n",
                    b"POST /t HTTP/1.1\r\nContent-Length: -5\r\n\r\n"):
            with self.subTest(raw=raw), socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.sendall(raw)
                self.assertEqual(s.recv(64).split(b" ")[1], b"400")


class BodyTest(StubCase):
    def test_body_is_byte_equal_to_pythons_compact_sorted_json(self):
        model = "modèle-ünïcode-模型"
        tagging.set_openai_proxy(self.stub.url + "/t")
        # Base64 text, and texts that need escaping or carry the url member's
        # own spelling.
        for image in ("/9j/4AAQSkZJRgABAQ+/=" * 50, "", 'a"b\\c\n\x01\x7fé😀',
                      '","url":"data:image/jpeg;base64,', "x" * 100000 + '"'):
            with self.subTest(image=image[:40]):
                self.stub.answer(200, '{"choices":[]}')
                self.assertTrue(self.tag(image, 256, 4096, BRIM_TAGGING_MODEL=model).success)
                self.assertEqual(self.stub.taken()[0].body, expected_body(image, 16, model))

    def test_counts_and_default_model(self):
        tagging.set_openai_proxy(self.stub.url + "/t")
        self.stub.answer(200, '{"choices":[]}')
        for cell, grid, count in ((256, 4096, 16), (300, 1000, 3), (7, 0, 0), (2 ** 31 - 1, 2 ** 31 - 1, 1)):
            with self.subTest(cell=cell, grid=grid):
                self.stub.answer(200, '{"choices":[]}')
                self.assertTrue(self.tag("x", cell, grid, BRIM_TAGGING_MODEL="").success)
                sent = json.loads(self.stub.taken()[0].body)
                self.assertEqual(sent["messages"][0]["content"], PROMPT % count)
                self.assertEqual(sent["model"], "gpt-6-luna")

    def test_response_format_schema(self):
        tagging.set_openai_proxy(self.stub.url + "/t")
        self.stub.answer(200, '{"choices":[]}')
        self.tag("x", 1, 2)
        schema = json.loads(self.stub.taken()[0].body)["response_format"]["json_schema"]["schema"]
        good = {"I": [{"T": ["crate", "box", "wood", "storage", "warehouse"], "O": "dirty", "S": "realistic", "I": 1}]}
        bad = [{"I": [{"T": ["a"], "O": "x", "S": "y"}]},            # no asset number
               {"I": [{"T": ["a"], "O": "x", "S": "y", "I": "1"}]},  # number as text
               {"I": [], "extra": 1}]
        try:
            import jsonschema
        except ImportError:
            jsonschema = None
        if jsonschema is None:
            self.assertTrue(subset_valid(schema, good))
            for b in bad:
                self.assertFalse(subset_valid(schema, b))
            return
        jsonschema.Draft202012Validator.check_schema(schema)
        v = jsonschema.Draft202012Validator(schema)
        v.validate(good)
        for b in bad:
            self.assertFalse(v.is_valid(b))

    @unittest.skipUnless(BUILT_FOR == "3.11", "jsonschema is installed for pyenv's 3.11")
    def test_jsonschema_is_there_in_311(self):
        import jsonschema  # noqa: F401


class ProbeOutcomeTest(StubCase):
    def test_outcomes(self):
        cases = [
            (200, '{"object":"list","data":[]}', (True, "", RESPONDED)),
            (200, '{"error":{"message":"no data for you"}}', (True, "", RESPONDED)),
            (401, '{"error":{"message":"Incorrect API key"}}', (False, "Incorrect API key", "")),
            # Error pages: "data-" attributes and "object" words no longer count
            # as an answer.
            (403, '<html><body data-reason="geo">Forbidden object</body></html>', (False, NOT_ACCESSIBLE, "")),
            (404, '{"object":"error","error":{"message":"no such route"}}', (False, "no such route", "")),
            (500, '{"data":1}', (False, NOT_ACCESSIBLE, "")),
            (200, "<html>hello</html>", (False, NOT_ACCESSIBLE, "")),
            (200, '{"error":{"message":5}}', (False, NOT_ACCESSIBLE, "")),
            (200, '{"error":"message"}', (False, NOT_ACCESSIBLE, "")),
            (200, "", (False, NOT_ACCESSIBLE, "")),
        ]
        for status, body, expected in cases:
            with self.subTest(status=status, body=body):
                self.stub.answer(status, body)
                self.assertEqual(self.probe(BRIM_API_BASE_URL=self.stub.url), expected)

    def test_transfer_failure(self):
        closed = Stub()
        url = closed.url
        closed.stop()
        ok, message, outcome = self.probe(BRIM_API_BASE_URL=url)
        self.assertFalse(ok)
        self.assertTrue(message.startswith("CURL error: ") and message.endswith("\n") and len(message) > 13, message)
        self.assertEqual(outcome, "")

    def test_a_silent_server_times_out(self):
        self.stub.answer(200, '{"object":1}', hang=60)
        ok, message, _ = self.probe(BRIM_API_BASE_URL=self.stub.url)
        self.assertFalse(ok)
        self.assertIn("Timeout", message)


class TaggingOutcomeTest(StubCase):
    def setUp(self):
        super().setUp()
        tagging.set_openai_proxy(self.stub.url + "/t")

    def test_outcomes(self):
        answer = '{"choices":[{"message":{"content":"{\\"I\\":[]}"}}],"id":"x"}'
        cases = [
            (200, answer, (True, "", answer)),
            (500, answer, (True, "", answer)),  # only the body decides
            (200, '{"id":"x"}', (False, NO_ANSWER, "")),
            (200, '["choices"]', (False, NO_ANSWER, "")),
            (200, '"choices"', (False, NO_ANSWER, "")),
        ]
        for status, body, expected in cases:
            with self.subTest(body=body):
                self.stub.answer(status, body)
                r = self.tag()
                self.assertEqual((r.success, r.errorMessage, r.outcome), expected)

    def test_non_json_answer_raises(self):
        for body in ("<html>busy</html>", "", '{"choices": '):
            with self.subTest(body=body):
                self.stub.answer(200, body)
                with self.assertRaises(RuntimeError):
                    self.tag()

    def test_transfer_failure_and_stall(self):
        closed = Stub()
        tagging.set_openai_proxy(closed.url + "/t")
        closed.stop()
        r = self.tag()
        self.assertEqual((r.success, r.errorMessage), (False, NO_ANSWER))
        tagging.set_openai_proxy(self.stub.url + "/t")
        self.stub.answer(200, '{"choices":[]}', hang=60)
        r = self.tag()
        self.assertEqual((r.success, r.errorMessage), (False, NO_ANSWER))

    def test_a_key_or_token_with_a_line_break_makes_no_request(self):
        refused = "The OpenAI key or the client token holds a line break\n"
        base = self.stub.url
        cases = [
            ("key with CR LF", {"BRIM_OPENAI_KEY": "sk-1\r\nX-Injected: 1", "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base}),
            ("key with LF", {"BRIM_OPENAI_KEY": "sk-1\nX-Injected: 1", "BRIM_BACKEND_TEST_OPENAI_BASE_URL": base}),
            ("token with CR", {"BRIM_CLIENT_TOKEN": "tok\rX-Injected: 1", "BRIM_API_BASE_URL": base}),
        ]
        for name, env in cases:
            with self.subTest(name):
                clear_settings()
                self.stub.answer(200, '{"object":"list","choices":[]}')
                r = self.tag(**env)
                self.assertEqual((r.success, r.errorMessage, r.outcome), (False, refused, ""))
                self.assertEqual(self.probe("", **env), (False, refused, ""))
                self.assertEqual(self.stub.taken(), [])

    def test_invalid_sizes_fail_without_a_request(self):
        # In a child: a trap here would take the test process with it.
        code = ("import json, sys, pyzw_backend as m\nm.tagging.set_openai_proxy(sys.argv[1])\n"
                "print(json.dumps([[r.success, r.errorMessage] for r in"
                " (m.tagging.tag_assets_from_image('x', c, g) for c, g in"
                " ((0, 10), (0, 0), (-1, -2**31), (-1, 10), (5, -1), (1, -2**31)))]))\n")
        p = subprocess.run([sys.executable, "-c", code, self.stub.url + "/t"], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertEqual(json.loads(p.stdout), [[False, "Invalid grid or cell size"]] * 6)
        self.assertEqual(self.stub.taken(), [])

    def test_only_http_and_https_reach_the_network(self):
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            f.write('{"choices":["read from a file"]}')
        try:
            port = self.stub.server.server_address[1]
            for url in ("file://" + f.name, "ftp://127.0.0.1:%d/t" % port, "gopher://127.0.0.1:%d/t" % port,
                        "smtp://127.0.0.1:%d" % port, "dict://127.0.0.1:%d/t" % port):
                with self.subTest(url=url):
                    tagging.set_openai_proxy(url)
                    r = self.tag(BRIM_OPENAI_KEY="sk-secret")
                    self.assertEqual((r.success, r.errorMessage), (False, NO_ANSWER))
                    self.assertEqual(self.stub.taken(), [])
            ok, message, _ = self.probe(BRIM_API_BASE_URL="file://" + os.path.dirname(f.name))
            self.assertFalse(ok)
            self.assertTrue(message.startswith("CURL error: "), message)
        finally:
            os.unlink(f.name)

    def test_other_python_threads_run_during_the_request(self):
        entered, other_ran = threading.Event(), threading.Event()

        def on_request():
            entered.set()
            other_ran.wait(10)

        def other():
            entered.wait(10)
            other_ran.set()
        self.stub.answer(200, '{"choices":[]}')
        self.stub.on_request = on_request
        t = threading.Thread(target=other)
        t.start()
        r = self.tag()
        t.join()
        self.assertTrue(r.success)
        self.assertTrue(other_ran.is_set())

    def test_diagnostics_lines(self):
        code = ("import sys, pyzw_backend as m\nm.tagging.set_openai_proxy(sys.argv[1])\n"
                "m.tagging.tag_assets_from_image('x', 256, 4096)\n")
        for value, shown in (("1", True), ("yes", True), ("0", False), ("", False)):
            with self.subTest(value=value):
                self.stub.answer(200, '{"choices":[]}')
                env = dict(os.environ, BRIM_BACKEND_DIAGNOSTICS=value, BRIM_OPENAI_KEY="k")
                p = subprocess.run([sys.executable, "-c", code, self.stub.url + "/t"], env=env,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                expected = ("[DIAGNOSTICS]: Num assets from image size is: 16\n\n"
                            "[DIAGNOSTICS]: Using custom Open AI proxy: %s/t\n"
                            "[DIAGNOSTICS]: Using custom Open AI key...\n" % self.stub.url)
                self.assertEqual(p.stdout.decode(), expected if shown else "")


class HttpsTest(StubCase):
    tls = True

    def test_certificate_checks(self):
        ca = os.path.join(CERTS, "ca.pem")
        other = os.path.join(CERTS, "other_ca.pem")
        self.stub.answer(200, '{"object":"list"}')
        self.assertEqual(self.probe(BRIM_API_BASE_URL=self.stub.url, BRIM_BACKEND_TEST_CA_FILE=ca),
                         (True, "", RESPONDED))
        ok, message, _ = self.probe(BRIM_API_BASE_URL=self.stub.url, BRIM_BACKEND_TEST_CA_FILE=other)
        self.assertFalse(ok)
        self.assertTrue(message.startswith("CURL error: "), message)
        # The name checked is the host's: localhost is in the certificate,
        # 127.0.0.2 is not.
        ok, message, _ = self.probe(BRIM_API_BASE_URL=self.stub.url.replace("127.0.0.1", "localhost"),
                                    BRIM_BACKEND_TEST_CA_FILE=ca)
        self.assertTrue(ok, message)

        tagging.set_openai_proxy(self.stub.url + "/t")
        self.stub.answer(200, '{"choices":[]}')
        self.assertTrue(self.tag(BRIM_BACKEND_TEST_CA_FILE=ca).success)
        self.assertEqual(self.tag(BRIM_BACKEND_TEST_CA_FILE=other).errorMessage, NO_ANSWER)


if __name__ == "__main__":
    unittest.main()
