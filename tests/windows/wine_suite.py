#!/usr/bin/env python3
"""The Windows program under Wine, in a throw-away prefix: the cross-compiled unit tests, the
one-shot commands beside the Linux build's answers, and install -> run -> forward a link ->
reinstall -> uninstall with the registry, the shortcut and the folders checked on the way.

    wine_suite.py WINDOWS_BUILD LINUX_BUILD
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

WINDOWS_BUILD = Path(sys.argv[1]).resolve()
LINUX_BUILD = Path(sys.argv[2]).resolve()
SOURCE = Path(__file__).resolve().parents[2]
EXE = WINDOWS_BUILD / "Larkspur.exe"
LINUX_EXE = LINUX_BUILD / "larkspur"
FIXTURES = SOURCE / "tests" / "fixtures"
# The program's version, as the Windows build was configured.
VERSION = re.search(r'kVersion = "([^"]*)"', (WINDOWS_BUILD / "generated" / "build_config.h").read_text()).group(1)

results = []  # (name, passed, detail)


def check(name, passed, detail=""):
    results.append((name, bool(passed), detail))
    print(("ok   " if passed else "FAIL ") + name + ("" if passed or not detail else f": {detail}"), flush=True)
    return passed


def winpath(p):
    """A path of this machine as Wine's Z: drive names it."""
    return "Z:" + str(p).replace("/", "\\")


class Wine:
    def __init__(self, root):
        self.root = root
        self.prefix = root / "prefix"
        # Wine links the prefix's Desktop, Documents, Downloads and the like to the Linux home
        # folder's: the prefix gets a home of its own, so nothing the suite does lands in the
        # home folder of whoever runs it.
        home = root / "linux-home"
        home.mkdir(parents=True, exist_ok=True)
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")
                    and not k.startswith("XDG_")}
        self.env.update(WINEPREFIX=str(self.prefix), WINEDEBUG="-all", WINEARCH="win64", HOME=str(home),
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d")
        for name in list(self.env):
            if name.startswith("LK_"):
                del self.env[name]

    def boot(self):
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, capture_output=True, timeout=600)
        self.wait_idle()
        # Whatever still leads out of the test's folder becomes a folder of the prefix's own.
        for folder in self.user_dir().rglob("*"):
            if folder.is_symlink() and not folder.resolve().is_relative_to(self.root):
                folder.unlink()
                folder.mkdir()
        outside = [str(p) for p in self.user_dir().rglob("*") if not p.resolve().is_relative_to(self.root)]
        check("the prefix's user folders lie inside the test's folder", not outside, ", ".join(outside))

    def wait_idle(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def run(self, args, extra_env=None, timeout=300, cwd=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run(["wine"] + [str(a) for a in args], env=env, capture_output=True, text=True,
                              timeout=timeout, cwd=cwd, errors="replace")

    def run_detached_children(self, args, extra_env=None, timeout=120):
        """Runs a program that leaves others running: their output is not waited for."""
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run(["wine"] + [str(a) for a in args], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode

    def start(self, args, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.Popen(["wine"] + [str(a) for a in args], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def reg_query(self, key, value=None):
        args = ["reg", "query", key] + (["/v", value] if value else [])
        out = self.run(args, timeout=60)
        return out.returncode, out.stdout

    def user_dir(self):
        return self.prefix / "drive_c" / "users" / os.environ.get("USER", "root")

    def kill_all(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=60)


def wait_until(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def linux(args):
    return subprocess.run([str(LINUX_EXE)] + [str(a) for a in args], capture_output=True, text=True)


def crlf_free(text):
    return text.replace("\r\n", "\n")


def one_shots(wine):
    for option in ("--version", "--help"):
        got = wine.run([EXE, option])
        want = linux([option])
        check(f"{option} prints what the Linux program prints", got.returncode == 0 and crlf_free(got.stdout) == want.stdout,
              f"exit {got.returncode}, {got.stdout!r} vs {want.stdout!r}")

    # Wine 8 has no bcryptprimitives.dll (Windows 10 and later do): there the one check that
    # must fail is that DLL not loading, and everything else must pass.
    got = wine.run([EXE, "--self-test"])
    lines = crlf_free(got.stdout).splitlines()
    failed = [l for l in lines if l.startswith("FAIL")]
    if (wine.prefix / "drive_c" / "windows" / "system32" / "bcryptprimitives.dll").exists():
        check("--self-test passes every check", got.returncode == 0 and lines[-1:] == [f"self-test ok {VERSION}"],
              crlf_free(got.stdout + got.stderr))
    else:
        check("--self-test passes every check Wine can pass", got.returncode == 1 and
              failed == ["FAIL system DLLs only (bcryptprimitives.dll did not load)"] and len(lines) == 9,
              crlf_free(got.stdout + got.stderr))
    got = wine.run([WINDOWS_BUILD / "larkspur_crypt32_linked.exe", "--self-test"])
    check("a build with crypt32.dll linked normally fails the DLL check",
          got.returncode == 1 and "FAIL system DLLs only (crypt32.dll is not delay-loaded (0x8007007e))" in got.stdout,
          crlf_free(got.stdout))

    sample = Path(tempfile.mkdtemp()) / "WoWCombatLog.txt"
    subprocess.run([sys.executable, str(SOURCE / "tools" / "make_sample_log.py"), "--text", str(sample)], check=True)
    got, want = wine.run([EXE, "--parse-log", winpath(sample)]), linux(["--parse-log", sample])
    timeless = lambda text: [l for l in crlf_free(text).splitlines() if '"created_at"' not in l]
    check("--parse-log gives the pulls the Linux program gives", got.returncode == 0 and
          timeless(got.stdout) == timeless(want.stdout) and want.stdout.count('"pull-summaries"') > 0,
          f"exit {got.returncode}: {got.stderr[-500:]}")

    # Manifests the program must refuse the same way: one signed with the test key (not the
    # release key) and one that is no manifest at all.
    work = Path(tempfile.mkdtemp())
    payload = work / "payload.json"
    payload.write_text(json.dumps({"app": {"version": "9.9.9"}}))
    signed = work / "signed.json"
    subprocess.run([str(LINUX_BUILD / "tools" / "sign-manifest" / "sign_manifest"), "--key",
                    str(FIXTURES / "release-test-key.TEST-ONLY.pem"), "--out", str(signed), str(payload)],
                   check=True, capture_output=True)
    garbage = work / "garbage.json"
    garbage.write_text("not a manifest")
    for manifest in (signed, garbage):
        got, want = wine.run([EXE, "--verify-manifest", winpath(manifest)]), linux(["--verify-manifest", manifest])
        check(f"--verify-manifest refuses {manifest.name} as on Linux",
              got.returncode == want.returncode != 0 and crlf_free(got.stdout + got.stderr) == want.stdout + want.stderr,
              f"exit {got.returncode} vs {want.returncode}: {got.stdout[-300:]} {got.stderr[-300:]}")

    saved = FIXTURES / "savedvars" / "LK-Stats.lua"
    if saved.is_file():
        got, want = wine.run([EXE, "--parse-sv", winpath(saved)]), linux(["--parse-sv", saved])
        check("--parse-sv makes the envelopes the Linux program makes",
              got.returncode == want.returncode == 0 and kinds(crlf_free(got.stdout)) == kinds(want.stdout),
              f"exit {got.returncode}: {got.stderr[-300:]}")


def kinds(text):
    """The kinds of the envelopes printed one after another."""
    decoder, at, out = json.JSONDecoder(), 0, []
    while True:
        while at < len(text) and text[at].isspace():
            at += 1
        if at >= len(text):
            return out
        try:
            envelope, at = decoder.raw_decode(text, at)
        except json.JSONDecodeError:
            return out + ["(not JSON)"]
        out.append(envelope.get("kind"))


def larkspur_running():
    return subprocess.run(["pgrep", "-f", r"Larkspur\.exe"], stdout=subprocess.DEVNULL).returncode == 0


def post_route(home, route):
    control = json.loads((home / "control.json").read_text())
    origin = f"http://127.0.0.1:{control['port']}"
    request = urllib.request.Request(origin + route, data=b"{}", method="POST",
                                     headers={"Origin": origin, "X-LK-Token": control["token"],
                                              "Content-Type": "application/json"})
    urllib.request.urlopen(request, timeout=10).read()


def post_quit(home):
    post_route(home, "/api/quit")


def uninstall_from_page(wine, root):
    """The page's uninstall runs inside the copy that holds the instance lock, and still leaves
    no home folder behind."""
    home = root / "page-uninstall" / "home"
    home.mkdir(parents=True)
    (home / "settings.json").write_text(json.dumps({"setup_done": True, "wow_roots": []}))
    answer = WINDOWS_BUILD / "tests" / "windows" / "answer.exe"
    env = {"LK_HOME": winpath(home), "LK_DIALOG_COMMAND": winpath(answer), "LK_OPEN_COMMAND": winpath(answer),
           "LK_SECRETS_FILE": winpath(root / "page-uninstall" / "secrets.json")}
    program = wine.start([EXE, "--run-here", "--background"], extra_env=env)
    if not check("a copy runs to be uninstalled from its page", wait_until(lambda: (home / "control.json").is_file(), 60)):
        program.kill()
        return
    check("the instance lock is held", (home / "instance.lock").is_file())
    post_route(home, "/api/uninstall")
    try:
        program.wait(timeout=60)
    except subprocess.TimeoutExpired:
        program.kill()
    check("the uninstall from the page ends the program", program.returncode == 0, f"exit {program.returncode}")
    check("the uninstall from the page leaves no home folder", not home.exists(),
          ", ".join(p.name for p in home.iterdir()) if home.exists() else "")


def page_opened(home, opened):
    """The page opens through a forwarding file in the home folder's "opening" folder: the
    browser is handed its path, never the address with the token."""
    if not opened.is_file():
        return False
    control = json.loads((home / "control.json").read_text()) if (home / "control.json").is_file() else {}
    for line in opened.read_text().splitlines():
        name = line.replace("\\", "/").rsplit("/", 1)[-1]
        forwarder = home / "opening" / name
        if line.endswith(".html") and forwarder.is_file():
            token = control.get("token", "")
            return token != "" and token not in line and f"127.0.0.1:{control.get('port')}/#t={token}" in forwarder.read_text()
    return False


def install_flow(wine, root):
    home = root / "home"
    opened = root / "opened.txt"
    answer = WINDOWS_BUILD / "tests" / "windows" / "answer.exe"
    env = {"LK_HOME": winpath(home), "LK_OPEN_COMMAND": winpath(answer), "LK_DIALOG_COMMAND": winpath(answer),
           "LK_ANSWER_LOG": winpath(opened)}
    downloads = wine.user_dir() / "Downloads"
    downloads.mkdir(parents=True, exist_ok=True)
    download = downloads / "Larkspur-setup.exe"
    shutil.copy(EXE, download)
    installed = wine.user_dir() / "AppData" / "Local" / "Programs" / "Larkspur" / "Larkspur.exe"
    shortcut = wine.user_dir() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Larkspur.lnk"
    uninstall_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Larkspur"
    run_key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"

    wine.run_detached_children([download], extra_env=env)
    check("the download installs itself", installed.is_file(), str(installed))
    check("the installed copy runs and serves its page", wait_until(lambda: (home / "control.json").is_file(), 60))
    check("the download is tidied away", wait_until(lambda: not download.exists(), 20))
    code, out = wine.reg_query(uninstall_key, "DisplayVersion")
    check("the uninstall entry names the version", code == 0 and VERSION in out, out)
    code, out = wine.reg_query(uninstall_key, "QuietUninstallString")
    check("the quiet uninstall command names the program", code == 0 and "--uninstall --quiet" in out, out)
    code, out = wine.reg_query(r"HKCU\Software\Classes\larkspur\shell\open\command")
    check("larkspur:// links open the program", code == 0 and 'Larkspur.exe" "%1"' in out, out)
    code, out = wine.reg_query(run_key, "Larkspur")
    check("the start-up entry starts it in the background", code == 0 and '" --background' in out, out)
    check("the Start-menu shortcut is there", shortcut.is_file(), str(shortcut))
    check("the page was opened for the first run", wait_until(lambda: page_opened(home, opened), 20),
          opened.read_text() if opened.is_file() else "")

    # A link given to a second copy reaches the running one, which opens the page for it.
    before = opened.read_text().count("\n")
    wine.run_detached_children([installed, "larkspur://somewhere-new"], extra_env=env, timeout=60)
    check("a link reaches the running copy", wait_until(lambda: opened.read_text().count("\n") > before, 20),
          opened.read_text())

    # A reinstall's --installed run rewrites the entry's version and size.
    post_quit(home)
    check("the running copy quits when asked", wait_until(lambda: not larkspur_running(), 30))
    wine.run(["reg", "add", uninstall_key, "/v", "DisplayVersion", "/t", "REG_SZ", "/d", "0.0.1", "/f"])
    wine.run(["reg", "add", uninstall_key, "/v", "EstimatedSize", "/t", "REG_DWORD", "/d", "0", "/f"])
    (home / "control.json").unlink(missing_ok=True)
    wine.start([installed, "--installed"], extra_env=env)
    wait_until(lambda: (home / "control.json").is_file(), 60)
    code, out = wine.reg_query(uninstall_key, "DisplayVersion")
    check("--installed rewrites DisplayVersion", VERSION in out, out)
    code, out = wine.reg_query(uninstall_key, "EstimatedSize")
    size_kib = os.path.getsize(installed) // 1024
    check("--installed rewrites EstimatedSize", hex(size_kib) in out, f"{out} (want {hex(size_kib)})")
    check("no Larkspur.old.exe is left", not (installed.parent / "Larkspur.old.exe").exists())

    # The quiet uninstall removes everything the install made.
    wine.run_detached_children([installed, "--uninstall", "--quiet"], extra_env=env)
    code, _ = wine.reg_query(uninstall_key)
    check("the uninstall entry is gone", code != 0)
    code, _ = wine.reg_query(r"HKCU\Software\Classes\larkspur")
    check("the link handler is gone", code != 0)
    code, _ = wine.reg_query(run_key, "Larkspur")
    check("the start-up entry is gone", code != 0)
    check("the shortcut is gone", not shortcut.exists())
    check("the home folder is gone", not home.exists())
    check("the install folder goes once the program has ended", wait_until(lambda: not installed.parent.exists(), 30))


def deeper(base, length):
    """`base` with folders added until its Windows path is at least `length` characters long."""
    path, n = base, 0
    while len(winpath(path)) < length:
        n += 1
        path = path / f"Folder {n} of a long path{'_' * 16}"
    return path


def paired_run(wine, root, name="paired", long_paths=False):
    """A paired PC under Wine: the game folder's saved data and combat log reach the stand-in
    website through WinHTTP. With long paths the home folder and the game folder are each 300
    characters long or more, beyond Windows' old limit of 260."""
    work = root / name
    site, home, wow = work / "devsite", work / "home", work / "World of Warcraft"
    if long_paths:
        home = deeper(work / "home", 300)
        wow = deeper(work / "games", 300 - len("\\World of Warcraft\\_forever_")) / "World of Warcraft"
    game = wow / "_forever_"
    if long_paths:
        check("the long home and game folders are 300 characters or more",
              len(winpath(home)) >= 300 and len(winpath(game)) >= 300, f"{len(winpath(home))}, {len(winpath(game))}")
    (game / "Logs").mkdir(parents=True)
    site.mkdir()
    home.mkdir(parents=True)
    subprocess.run(["lua5.1", "tests/standin_game/play.lua", "addons", str(game)], cwd=SOURCE, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, str(SOURCE / "tools" / "make_sample_log.py"), "--text",
                    str(game / "Logs" / "WoWCombatLog-121526_200000.txt")], check=True)
    settled = time.time() - 120  # the game wrote them at logout
    for path in game.rglob("*"):
        os.utime(path, (settled, settled))
    key = "lkp_" + "W" * 43
    devsite = subprocess.Popen([str(LINUX_BUILD / "tools" / "devsite" / "devsite"), "--port-file", str(site / "port"),
                                "--data", str(site), "--key", key, "--name", "Lyrandel", "--officer"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not check("the stand-in website starts", wait_until(lambda: (site / "port").is_file() and
                                                                (site / "port").read_text().strip(), 10)):
            return
        base = f"http://127.0.0.1:{(site / 'port').read_text().strip()}"
        (home / "settings.json").write_text(json.dumps({"api_base": base, "wow_roots": [winpath(wow)],
                                                        "setup_done": True}))
        (work / "secrets.json").write_text(json.dumps({"upload-key": key}))
        env = {"LK_HOME": winpath(home), "LK_SECRETS_FILE": winpath(work / "secrets.json"),
               "LK_OPEN_COMMAND": winpath(WINDOWS_BUILD / "tests" / "windows" / "answer.exe")}
        program = wine.start([EXE, "--run-here", "--background"], extra_env=env)
        uploads = site / "uploads"
        kinds = lambda: {p.name.split("_")[1] for p in uploads.glob("*.json")} if uploads.is_dir() else set()
        wanted = {"character", "private-blob", "session", "pull-summaries"}
        arrived = wait_until(lambda: wanted <= kinds(), 60)
        label = " (long paths)" if long_paths else ""
        check("a paired PC's saved data and pulls reach the website" + label, arrived, f"arrived: {sorted(kinds())}")
        addons = game / "Interface" / "AddOns"
        installed = lambda: all((addons / a / f"{a}.toc").is_file() for a in ("LK-Stats", "LK-Speed"))
        check("the carried addons are installed in the game folder" + label, wait_until(installed, 30),
              ", ".join(p.name for p in addons.iterdir()) if addons.is_dir() else "no AddOns folder")
        check("the upload queue is empty once all is sent" + label,
              wait_until(lambda: not list((home / "outbox").glob("*.json.gz")), 30),
              ", ".join(p.name for p in (home / "outbox").glob("*.json.gz")))
        if (home / "control.json").is_file():
            post_quit(home)
        try:
            program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
        log = (home / "app.log").read_text(errors="replace") if (home / "app.log").is_file() else ""
        check("the run ends cleanly" + label, program.returncode == 0 and "ERROR" not in log, log[-1500:])
    finally:
        devsite.terminate()
        devsite.wait(timeout=10)


def get_state(home):
    """The page's state answer, or None while no running copy answers (the crashed copy's
    control.json names a port nobody listens on)."""
    try:
        control = json.loads((home / "control.json").read_text())
        origin = f"http://127.0.0.1:{control['port']}"
        request = urllib.request.Request(origin + "/api/state", headers={"Origin": origin, "X-LK-Token": control["token"]})
        return json.loads(urllib.request.urlopen(request, timeout=10).read())
    except (OSError, ValueError, KeyError):
        return None


def crash_report(wine, root):
    """A crash on purpose leaves a report and a minidump in crashes/, and the next start says so
    in the activity log and on the page."""
    home = root / "crash" / "home"
    home.mkdir(parents=True)
    (home / "settings.json").write_text(json.dumps({"setup_done": True, "wow_roots": []}))
    env = {"LK_HOME": winpath(home), "LK_OPEN_COMMAND": winpath(WINDOWS_BUILD / "tests" / "windows" / "answer.exe")}
    wine.run([EXE, "--run-here", "--background", "--crash-for-test"], extra_env=env, timeout=120)
    crashes = home / "crashes"
    reports = sorted(crashes.glob("crash-*.txt")) if crashes.is_dir() else []
    dumps = sorted(crashes.glob("crash-*.dmp")) if crashes.is_dir() else []
    if not check("a crash under Wine leaves a report and a minidump", len(reports) == 1 and len(dumps) == 1,
                 f"found: {[p.name for p in crashes.iterdir()] if crashes.is_dir() else 'no crashes folder'}"):
        return
    text = reports[0].read_text(errors="replace")
    wanted = [f"Larkspur {VERSION} stopped unexpectedly\ntime: ", "fault: unhandled exception 0xc0000005 at ",
              f"dump: {dumps[0].name}\n", "last lines of the activity log:\n", "crashing on purpose, as asked"]
    check("the report names the version, the fault, the dump and the last log lines",
          all(w in text for w in wanted), text[-2000:])
    check("the minidump is one", dumps[0].read_bytes()[:4] == b"MDMP")
    program = wine.start([EXE, "--run-here", "--background"], extra_env=env)
    try:
        if not check("the next start serves its page", wait_until(lambda: get_state(home) is not None, 60)):
            return
        message = get_state(home)["status"]["crash_report"] or ""
        check("the next start's page says where the report is",
              message.startswith("Larkspur stopped unexpectedly at ") and
              message.endswith(f". A report is in {winpath(crashes)}."), message)
        log = (home / "app.log").read_text(errors="replace")
        check("the next start's activity log says so too", message and message in log, log[-1500:])
        post_quit(home)
        program.wait(timeout=30)
    finally:
        if program.poll() is None:
            program.kill()


def main():
    root = Path(tempfile.mkdtemp(prefix="lk-wine-"))
    wine = Wine(root)
    started = time.monotonic()
    try:
        wine.boot()
        print(f"Wine prefix ready in {time.monotonic() - started:.0f} s", flush=True)
        unit = wine.run([WINDOWS_BUILD / "tests" / "windows" / "unit_tests_windows.exe"], timeout=900)
        summary = [l for l in crlf_free(unit.stdout).splitlines() if l.startswith("[  PASSED  ]") or
                   l.startswith("[  FAILED  ]")]
        check("unit tests under Wine", unit.returncode == 0, "\n".join(summary) or unit.stderr[-2000:])
        if unit.returncode != 0:
            print(crlf_free(unit.stdout)[-6000:])
        # Windows' C runtime reads TZ by rules of its own; the program's local times must follow
        # the zone Wine sets from it instead.
        zone = wine.run([WINDOWS_BUILD / "tests" / "windows" / "unit_tests_windows.exe", "--gtest_filter=LocalTime.*"],
                        extra_env={"TZ": "CET-1CEST,M3.5.0,M10.5.0/3"}, timeout=120)
        check("local times follow the Windows zone with TZ set", zone.returncode == 0 and
              "[  PASSED  ] 1 test" in zone.stdout and "SKIPPED" not in zone.stdout, crlf_free(zone.stdout)[-2000:])
        one_shots(wine)
        paired_run(wine, root)
        paired_run(wine, root, "paired-long", long_paths=True)
        crash_report(wine, root)
        uninstall_from_page(wine, root)
        install_flow(wine, root)
    finally:
        wine.kill_all()
        shutil.rmtree(root, ignore_errors=True)
    passed = sum(1 for _, ok, _ in results if ok)
    failed = len(results) - passed
    print(f"The Wine suite took {time.monotonic() - started:.0f} s")
    print(f"wine: {passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
