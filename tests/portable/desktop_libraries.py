#!/usr/bin/env python3
"""The desktop's libraries are used where the system has them and missed where it has not.

Where libsecret-1.so.0 and an indicator library load, every function the program looks up in
them must be found (a misspelt name would silently cost the keychain or the tray); in the bare
root file system, which has neither, the program must say that they are not installed.
    desktop_libraries.py DESKTOP_PROBE BARE_ROOT
"""
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile


def loads(soname):
    try:
        ctypes.CDLL(soname)
        return True
    except OSError:
        return False


def run_probe(command, env):
    run = subprocess.run(command, env=env, capture_output=True, text=True, timeout=60)
    return run.returncode, run.stdout


def main():
    probe, root = os.path.abspath(sys.argv[1]), sys.argv[2]
    failures = []
    # No session bus: the keychain can only be missing for want of the service.
    code, out = run_probe([probe], {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tempfile.gettempdir()})
    print("here:\n" + out)
    expected = []
    if loads("libsecret-1.so.0"):
        expected.append("keychain: no Secret Service on the session bus\n")
    if loads("libayatana-appindicator3.so.1") or loads("libappindicator3.so.1"):
        expected.append("tray: no desktop\n")
    for line in expected:
        if line not in out:
            failures.append("expected %r with the libraries installed" % line.strip())
    if code != 0:
        failures.append("the probe exited %d" % code)
    # On a session bus without the service the keychain asks the bus through the loaded GLib.
    if expected and shutil.which("dbus-run-session"):
        code, out = run_probe(["dbus-run-session", "--", probe], {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                                                  "HOME": tempfile.gettempdir()})
        print("on a session bus:\n" + out)
        if code != 0 or "keychain: no Secret Service on the session bus\n" not in out:
            failures.append("on a session bus without the Secret Service: exit %d, %r" % (code, out))

    if os.geteuid() == 0 and os.path.isfile(os.path.join(root, "etc", "debian_version")):
        inside = tempfile.mkdtemp(prefix="lk-desktop-", dir=os.path.join(root, "tmp"))
        try:
            shutil.copy(probe, os.path.join(inside, "desktop_probe"))
            name = "/tmp/" + os.path.basename(inside)
            # The probe is linked as the program is, so it runs there as the program does.
            code, out = run_probe([shutil.which("chroot", path="/usr/sbin:/usr/bin:/sbin:/bin"), root,
                                   name + "/desktop_probe"], {"PATH": "/usr/bin:/bin", "HOME": name})
            print("bare root:\n" + out)
            for line in ("keychain: libsecret-1.so.0 is not installed\n", "tray: no library\n"):
                if line not in out:
                    failures.append("expected %r in the bare root" % line.strip())
        finally:
            shutil.rmtree(inside, ignore_errors=True)
    else:
        print("(the bare-root half needs root and build/bare-root; skipped)")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
