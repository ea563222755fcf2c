"""software_detect end to end: the program run over a made-up machine (the
registry and drive stand-ins), its output read back with Python's json."""
import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

PROGRAM = os.environ.get("SOFTWARE_DETECT", "software_detect")
UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"
CORE = "SOFTWARE\\Python\\PythonCore"
HKCU, HKLM = "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"


# ---------------------------------------------------------------- oracle
# The detector list of the help, rebuilt here from the release table.

def fold_key(s):
    return s.translate(str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")).encode()


def tag_set(tags):
    kept = {}
    for t in tags:
        kept.setdefault(fold_key(t), t)
    return [kept[k] for k in sorted(kept)]


def release_tags(prefixes, ma, mi, pa):
    forms = [f"{ma}.{mi}.{pa}", f"{ma}.{mi}", f"{ma}", f"{ma}.x", f"{ma}.{mi}.x"]
    return tag_set([p + f for p in prefixes for f in forms])


def tag_list(tags):
    return "[" + "".join(t + ", " for t in tags) + "]"


def expected_epilog():
    ue = ["ue", "ue ", "UE", "UE ", "Unreal Engine", "Unreal Engine ", "Unreal", "Unreal ", "unreal", "unreal "]
    py = ["py", "py ", "PY", "PY ", "Python", "Python ", "python", "python "]
    lines = ["Brim detector"]
    engines = [(4, 25, 0), (4, 26, 0), (4, 27, 0), "EA", "P1", (5, 0, 1), (5, 0, 2), (5, 0, 3),
               (5, 1, 0), (5, 1, 1), (5, 2, 0), (5, 2, 1)]
    for ma, mi, last in [(5, 3, 9), (5, 4, 9), (5, 5, 9), (5, 6, 9), (5, 7, 8), (5, 8, 9), (5, 9, 9), (6, 0, 9), (6, 1, 9)]:
        engines += [(ma, mi, p) for p in range(last + 1) if (ma, mi, p) != (5, 8, 8)]
    for e in engines:
        if e == "EA":
            lines.append("Unreal Engine 5.0EA\n\t- tags: " +
                         tag_list(tag_set(["ue5ea", "ue5EA", "Unreal Engine 5 Early", "Unreal 5 Early"])))
        elif e == "P1":
            lines.append("Unreal Engine 5.0 Preview 1\n\t- tags: " + tag_list(tag_set(
                ["ue5p1", "UE5P1", "Unreal Engine 5 Preview 1", "Unreal Engine 5 Preview", "Unreal 5 preview"])))
        else:
            lines.append("Unreal Engine %d.%d.%d\n\t- tags: " % e + tag_list(release_tags(ue, *e)))
    for mi, last in [(8, 18), (9, 18), (10, 12), (11, 18)]:
        for p in range(last + 1):
            lines.append(f"Python 3.{mi}.{p}\n\t- tags: " + tag_list(release_tags(py, 3, mi, p)))
    assert len(lines) == 171
    return "Available detectors: \n" + "".join(l + "\n\n" for l in lines)


# ---------------------------------------------------------------- machine

class Machine:
    """A temporary registry and drive map for one test."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="brim_sd_cli_")
        self.registry = os.path.join(self.base, "registry")
        self.drives = os.path.join(self.base, "drives")
        os.makedirs(os.path.join(self.drives, "C"))
        os.makedirs(os.path.join(self.registry, HKCU))
        os.makedirs(os.path.join(self.registry, HKLM))
        self.cwd = os.path.join(self.base, "cwd")
        os.makedirs(self.cwd)

    def close(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def host(self, path):
        return os.path.join(self.drives, path[0].upper(), path[3:].replace("\\", "/"))

    def key(self, hive, key):
        d = os.path.join(self.registry, hive, key.replace("\\", "/"))
        os.makedirs(d, exist_ok=True)
        return d

    def value(self, hive, key, name, text):
        with open(os.path.join(self.key(hive, key), name), "w", encoding="utf-8") as f:
            f.write("REG_SZ\n" + text)

    def file(self, path, content=""):
        h = self.host(path)
        os.makedirs(os.path.dirname(h), exist_ok=True)
        with open(h, "w", encoding="utf-8") as f:
            f.write(content)
        return h

    def folder(self, path):
        os.makedirs(self.host(path), exist_ok=True)

    def deny_below(self, path):
        with open(os.path.join(self.drives, path[0].upper() + ".denied"), "a", encoding="utf-8") as f:
            f.write(path[2:] + "\n")

    def link(self, path, target):
        h = self.host(path)
        os.makedirs(os.path.dirname(h), exist_ok=True)
        os.symlink(target, h)

    def interpreter(self, path, body):
        h = self.file(path, "#!/bin/sh\n" + body + "\n")
        os.chmod(h, os.stat(h).st_mode | stat.S_IXUSR)

    def uninstall_entry(self, name, display=None, location=None, version="1.0"):
        key = UNINSTALL + "\\" + name
        self.key(HKCU, key)
        if display is not None:
            self.value(HKCU, key, "DisplayName", display)
        if location is not None:
            self.value(HKCU, key, "InstallLocation", location)
        self.value(HKCU, key, "DisplayVersion", version)

    def has_entry(self, name):
        return os.path.isdir(os.path.join(self.registry, HKCU, UNINSTALL.replace("\\", "/"), name))

    def python(self, name, version, exe, body=None):
        self.register_python(name, version, exe)
        if body is not None:
            self.interpreter(exe, body)

    def register_python(self, name, version, exe):
        key = CORE + "\\" + name
        self.value(HKLM, key, "DisplayName", "Python " + version)
        self.value(HKLM, key, "Version", version)
        self.value(HKLM, key + "\\InstallPath", "ExecutablePath", exe)

    def run(self, *args, timeout_ms=None):
        env = dict(os.environ, BRIM_SD_REGISTRY=self.registry, BRIM_SD_DRIVES=self.drives)
        if timeout_ms:
            env["BRIM_SD_PROBE_TIMEOUT_MS"] = str(timeout_ms)
        r = subprocess.run([PROGRAM, *args], capture_output=True, env=env, cwd=self.cwd, timeout=120)
        return r.returncode, r.stdout.decode("utf-8"), r.stderr.decode("utf-8")


class MachineTest(unittest.TestCase):
    def setUp(self):
        self.m = Machine()

    def tearDown(self):
        self.m.close()


# ---------------------------------------------------------------- help and dispatch

class HelpAndDispatch(MachineTest):
    FIXED = ["software_detect", "shows help message and exits", "prints version information and exits",
             "A tag that represents specific version of software",
             "Returns full path to latest python interpreter found in this system",
             "Finds and cleans dangling Brim registry entries"]

    def test_help_ends_with_the_detector_list_byte_for_byte(self):
        code, out, err = self.m.run()
        self.assertEqual((code, err), (0, ""))
        self.assertTrue(out.endswith(expected_epilog()), "the help must end with the detector list")
        for text in self.FIXED:
            self.assertIn(text, out[:-len(expected_epilog())])
        for flag in ("-h", "--help"):
            self.assertEqual(self.m.run(flag), (0, out, ""))
        self.assertEqual(self.m.run("--version"), (0, "1.0.0\n", ""))

    def test_unknown_option_goes_to_standard_error(self):
        _, help_text, _ = self.m.run()
        code, out, err = self.m.run("--bogus", "--tag", "brim")
        self.assertEqual((code, out), (1, ""))
        first, rest = err.split("\n", 1)
        self.assertIn("--bogus", first)
        self.assertEqual(rest, help_text)

    def test_modes_take_precedence_in_order(self):
        m = self.m
        m.folder("C:\\Brim")
        m.uninstall_entry("dangling", "Brim", "C:\\Brim")  # no uninstall.exe: dangling
        m.python("3.11", "3.11.7", "C:\\Py\\python.exe", "echo Python 3.11.7")
        # tags win over both flags
        code, out, _ = m.run("--find-python", "--tag", "nothing", "--clean-brim-registry")
        self.assertEqual((code, out), (0, "[\n\n]"))
        # find-python wins over cleaning, which then does not happen
        self.assertEqual(m.run("--clean-brim-registry", "--find-python"), (0, "C:/Py/python.exe", ""))
        self.assertTrue(m.has_entry("dangling"))
        self.assertEqual(m.run("--clean-brim-registry"),
                         (0, "Removed 1 dangling Brim uninstall entries from registry\n", ""))
        # a bare --tag adds no tag: the help is printed
        code, out, _ = m.run("--tag")
        self.assertTrue(out.endswith(expected_epilog()))


# ---------------------------------------------------------------- JSON

def pairs(text):
    return json.loads(text, object_pairs_hook=lambda kv: kv)


class TagMode(MachineTest):
    def test_records_as_a_json_array(self):
        m = self.m
        m.file("C:\\Users\\J\u00f6rg\\Brim\\uninstall.exe")
        m.uninstall_entry("a", "Brim", "C:\\Users\\J\u00f6rg\\Brim", "2.1 \"b\\eta\"")
        m.python("3.11", "3.11.4", "C:\\Program Files\\Python311\\python.exe", "echo Python 3.11.4")
        m.python("3.9", "3.9.13", "C:\\Python39\\python.exe", "echo Python 3.9.13")
        m.file("C:\\Program Files\\Epic Games\\UE_5.3\\Engine\\Build\\Build.version",
               '{"MajorVersion": 5, "MinorVersion": 3, "PatchVersion": 2}')
        m.file("C:\\Program Files\\Epic Games\\UE_5.3\\Engine\\Binaries\\Win64\\UnrealEditor.exe")
        # Requested out of catalogue order, with a duplicate in other case.
        code, out, err = m.run("--tag", "py3", "--tag", "BRIM", "--tag", "ue5", "--tag", "brim")
        self.assertEqual((code, err), (0, ""))
        records = json.loads(out)
        self.assertEqual([r["display_name"] for r in records],
                         ["Brim", "Unreal Engine 5.3", "Python 3.9.13", "Python 3.11.4"])
        for r in pairs(out):
            self.assertEqual([k for k, _ in r], ["display_name", "folder_name", "main_executable",
                                                 "python_interpreter", "root_path", "version_name"])
        # The exact text: the array frame, and each object as Python writes it.
        self.assertEqual(out, "[\n" + ",\n".join(json.dumps(r, indent=4, ensure_ascii=False) for r in records) + "\n]")
        self.assertEqual(records[0], {"display_name": "Brim", "folder_name": "", "main_executable": "",
                                      "python_interpreter": "", "root_path": "C:/Users/J\u00f6rg/Brim",
                                      "version_name": "2.1 \"b\\eta\""})
        self.assertIn("\"root_path\": \"C:/Users/J\u00f6rg/Brim\"", out)  # UTF-8, not escaped
        self.assertEqual(records[3]["root_path"], "C:/Program Files/Python311")

    def test_nothing_found(self):
        self.assertEqual(self.m.run("--tag", "brim"), (0, "[\n\n]", ""))

    def test_scan_error_goes_to_standard_error_after_nothing(self):
        m = self.m
        m.file("C:\\Brim\\uninstall.exe")
        m.uninstall_entry("0", "Brim", "C:\\Brim")
        m.folder("C:\\Locked\\Brim")
        m.deny_below("C:\\Locked")
        m.uninstall_entry("1", "Other", "C:\\Locked\\Brim")
        code, out, err = m.run("--tag", "brim")
        self.assertEqual(code, 2)
        self.assertEqual([r["display_name"] for r in json.loads(out)], ["Brim"])
        self.assertTrue(err.startswith("exists: "), err)


# ---------------------------------------------------------------- cleaning

class Cleaning(MachineTest):
    def build(self):
        m = self.m
        m.file("C:\\Keep\\uninstall.exe")
        m.folder("C:\\Bare")
        m.file("C:\\\u00c9l\u00e8ve\\uninstall.exe")
        m.uninstall_entry("keep", "Brim", "C:\\Keep")
        m.uninstall_entry("bare", "Brim", "C:\\Bare")
        m.uninstall_entry("missing", "Brim", "C:\\Missing")
        m.uninstall_entry("empty", "Brim", "")
        m.uninstall_entry("nolocation", "Brim")
        m.uninstall_entry("lower", "brim", "C:\\Missing")
        m.uninstall_entry("longer", "Brim ", "C:\\Missing")
        m.uninstall_entry("other", "Other", "C:\\Missing")
        m.uninstall_entry("accented", "Brim", "C:\\\u00c9l\u00e8ve")
        m.uninstall_entry("network", "Brim", "\\\\server\\share\\Brim")
        m.uninstall_entry("withchild", "Brim", "C:\\Missing")
        m.key(HKCU, UNINSTALL + "\\withchild\\child")

    def test_deletes_the_dangling_entries_once(self):
        self.build()
        self.assertEqual(self.m.run("--clean-brim-registry"),
                         (0, "Removed 3 dangling Brim uninstall entries from registry\n", ""))
        gone = {"bare", "missing", "empty"}
        for name in ["keep", "bare", "missing", "empty", "nolocation", "lower", "longer", "other", "accented",
                     "network", "withchild"]:
            self.assertEqual(self.m.has_entry(name), name not in gone, name)
        self.assertEqual(self.m.run("--clean-brim-registry"),
                         (0, "Removed 0 dangling Brim uninstall entries from registry\n", ""))

    def test_failed_scan_deletes_nothing_and_fails(self):
        self.build()
        self.m.folder("C:\\Locked\\Brim")
        self.m.deny_below("C:\\Locked")
        self.m.uninstall_entry("locked", "Brim", "C:\\Locked\\Brim")
        code, out, err = self.m.run("--clean-brim-registry")
        self.assertEqual(code, 2)
        self.assertEqual(out, "Removed 0 dangling Brim uninstall entries from registry\n")
        self.assertTrue(err.startswith("exists: ") and "Locked" in err, err)
        for name in ["bare", "missing", "empty"]:
            self.assertTrue(self.m.has_entry(name), name)


# ---------------------------------------------------------------- interpreters

PYENV = "C:\\Users\\dev\\.pyenv\\pyenv-win\\versions\\"
# Installed interpreters, one folder per release with bin/python inside.
REAL_PYENV = os.environ.get("BRIM_SD_PYENV_VERSIONS", "/root/.pyenv/versions")
REAL_RELEASES = ["2.7.18", "3.8.18", "3.9.18", "3.10.13", "3.11.7"]


class FindPython(MachineTest):
    def test_pyenv_interpreters(self):
        m = self.m
        marker = os.path.join(m.base, "ran-3.10.13")
        m.python("2.7.18", "2.7.18", PYENV + "2.7.18\\python.exe", "echo Python 2.7.18 >&2")
        m.python("3.8.18", "3.8.18", PYENV + "3.8.18\\python.exe", "echo Python 3.8.18")
        m.python("3.9.18", "3.9.18", PYENV + "3.9.18\\python.exe", "echo Python 3.9.18")
        m.python("3.10.13", "3.10.13", PYENV + "3.10.13\\python.exe", f"touch '{marker}'; echo Python 3.10.13")
        m.python("3.11.7", "3.11.7", PYENV + "3.11.7\\python.exe", "echo Python 3.11.7")
        self.assertEqual(m.run("--find-python"), (0, (PYENV + "3.11.7\\python.exe").replace("\\", "/"), ""))
        self.assertFalse(os.path.exists(marker), "3.10.13 has no detector and is never started")
        records = json.loads(m.run("--tag", "py3")[1])
        self.assertEqual([r["version_name"] for r in records], ["3.8.18", "3.9.18", "3.11.7"])

    def real(self, release):
        exe = os.path.join(REAL_PYENV, release, "bin", "python")
        if not os.access(exe, os.X_OK):
            self.skipTest(f"no installed interpreter {exe} (set BRIM_SD_PYENV_VERSIONS to the versions folder)")
        return exe

    def test_real_pyenv_interpreters(self):
        m = self.m
        for release in REAL_RELEASES:
            exe = PYENV + release + "\\python.exe"
            m.register_python(release, release, exe)
            m.link(exe, self.real(release))
        self.assertEqual(m.run("--find-python"), (0, (PYENV + "3.11.7\\python.exe").replace("\\", "/"), ""))
        records = json.loads(m.run("--tag", "py3")[1])
        self.assertEqual([r["version_name"] for r in records], ["3.8.18", "3.9.18", "3.11.7"])

    def test_real_interpreter_answering_on_standard_error_is_passed_over(self):
        # 2.7.18 prints its version on standard error: even behind a
        # registration that a detector reads, it names no version.
        m = self.m
        exe = "C:\\Py\\python.exe"
        m.register_python("3.9", "3.9.1", exe)
        m.link(exe, self.real("2.7.18"))
        self.assertEqual(m.run("--find-python"), (0, "", ""))
        m.register_python("3.8", "3.8.18", PYENV + "3.8.18\\python.exe")
        m.link(PYENV + "3.8.18\\python.exe", self.real("3.8.18"))
        self.assertEqual(m.run("--find-python"), (0, (PYENV + "3.8.18\\python.exe").replace("\\", "/"), ""))

    def test_odd_interpreters(self):
        m = self.m
        m.python("a", "3.8.1", "C:\\P1\\python.exe", "echo Python 3.99.0 >&2")
        m.python("b", "3.8.2", "C:\\P2\\python.exe", "exit 0")
        m.python("c", "3.8.3", "C:\\P3\\python.exe", "sleep 30")
        m.python("d", "3.8.4", "C:\\P4\\python.exe", "echo Python 0.0.0")
        m.python("e", "3.8.5", "C:\\P5\\python.exe")  # registered, but no program there
        self.assertEqual(m.run("--find-python", timeout_ms=500), (0, "", ""))
        m.python("f", "3.8.6", "C:\\P6\\python.exe", "echo Python 3.12.0rc1")
        m.python("g", "3.8.7", "C:\\P7\\python.exe", "echo Python 3.11.4")
        self.assertEqual(m.run("--find-python", timeout_ms=500), (0, "C:/P6/python.exe", ""))

    def test_interpreters_are_asked_at_the_same_time(self):
        # Each of these answers only once all three have started, so asking
        # them one after another would see every one time out.
        m = self.m
        gate = os.path.join(m.base, "gate")
        os.mkdir(gate)
        wait_for_all = ('touch "%s/$$"; n=0; while [ "$(ls "%s" | wc -l)" -lt 3 ] && [ $n -lt 2000 ]; do '
                        'sleep 0.01; n=$((n+1)); done; ' % (gate, gate))
        m.python("a", "3.8.1", "C:\\P1\\python.exe", wait_for_all + "echo Python 3.8.1")
        m.python("b", "3.8.2", "C:\\P2\\python.exe", wait_for_all + "echo Python 3.10.2")
        m.python("c", "3.8.3", "C:\\P3\\python.exe", wait_for_all + "echo Python 3.9.3")
        self.assertEqual(m.run("--find-python", timeout_ms=15000), (0, "C:/P2/python.exe", ""))

    def test_engine_interpreters_are_probed_too(self):
        m = self.m
        m.python("3.9", "3.9.1", "C:\\Py\\python.exe", "echo Python 3.9.1")
        root = "D:\\Engines\\UE_5.4"
        m.file(root + "\\Engine\\Build\\Build.version", '{"MajorVersion": 5, "MinorVersion": 4, "PatchVersion": 1}')
        m.interpreter(root + "\\Engine\\Binaries\\ThirdParty\\Python3\\Win64\\python.exe", "echo Python 3.11.8")
        m.file("C:\\ProgramData\\Epic\\UnrealEngineLauncher\\LauncherInstalled.dat",
               json.dumps({"InstallationList": [{"InstallLocation": "D:/Engines/UE_5.4", "AppName": "UE_5.4"}]}))
        self.assertEqual(m.run("--find-python"),
                         (0, "D:/Engines/UE_5.4/Engine/Binaries/ThirdParty/Python3/Win64/python.exe", ""))

    def test_path_with_shell_text_runs_nothing_else(self):
        m = self.m
        exe = "C:\\evil dir\\q\"uote $(touch pwned) `touch pwned2`; touch pwned3 &\\python.exe"
        m.python("3.10", "3.10.5", exe, "echo Python 3.10.5")
        self.assertEqual(m.run("--find-python"), (0, exe.replace("\\", "/"), ""))
        for root, _, files in os.walk(m.base):
            for f in files:
                self.assertFalse(f.startswith("pwned"), os.path.join(root, f))


if __name__ == "__main__":
    unittest.main()
