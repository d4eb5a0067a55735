#!/usr/bin/env python3
"""The Linux program runs on every distribution: it needs nothing of the system but glibc and
libgcc_s, and no glibc symbol newer than the oldest glibc it supports.

    portable_program.py libraries PROGRAM        the shared libraries and symbol versions it needs
    portable_program.py bare-root ROOT PROGRAM   --version and --self-test in a bare root file
                                                 system (debootstrap --variant=minbase)
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
NEWEST_GLIBC = (2, 34)
# glibc's own libraries and the loader, and GCC's unwinder (its static form needs glibc 2.35).
ALLOWED = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1", "ld-linux-x86-64.so.2",
           "libgcc_s.so.1"}


def needed_libraries(program):
    out = subprocess.run(["readelf", "--dynamic", "--wide", program], check=True, capture_output=True,
                         text=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out)


def symbol_versions(program):
    """Each version tag the program's imports ask for, with one symbol that asks for it."""
    out = subprocess.run(["readelf", "--dyn-syms", "--wide", program], check=True, capture_output=True,
                         text=True).stdout
    versions = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 8 and fields[6] == "UND" and "@" in fields[7]:
            name, _, version = fields[7].partition("@")
            versions.setdefault(version.split(" ")[0].lstrip("@"), name)
    return versions


def problems_of(program):
    problems = []
    for library in needed_libraries(program):
        if library not in ALLOWED:
            problems.append("needs %s" % library)
    for version, symbol in sorted(symbol_versions(program).items()):
        glibc = re.fullmatch(r"GLIBC_(\d+)\.(\d+)(?:\.\d+)?", version)
        if glibc:
            if (int(glibc.group(1)), int(glibc.group(2))) > NEWEST_GLIBC:
                problems.append("%s needs %s (newer than glibc %d.%d)" % (symbol, version, *NEWEST_GLIBC))
        elif not version.startswith("GCC_"):
            problems.append("%s needs %s" % (symbol, version))
    return problems


def check_libraries(program):
    problems = problems_of(program)
    versions = symbol_versions(program)
    newest = max((v for v in versions if v.startswith("GLIBC_")),
                 key=lambda v: tuple(int(p) for p in v[6:].split(".")), default="none")
    print("%s needs %s; newest glibc symbol version %s" % (program, ", ".join(needed_libraries(program)), newest))
    for p in problems:
        print("FAIL " + p)
    return 1 if problems else 0


def check_bare_root(root, program):
    if os.geteuid() != 0:
        print("skipped: running the program in a bare root file system needs root (CI runs it as root)")
        return SKIP
    if not os.path.isfile(os.path.join(root, "etc", "debian_version")):
        print("skipped: no bare root file system at %s (./dev test makes it with debootstrap)" % root)
        return SKIP
    failures = problems_of(program)
    inside = tempfile.mkdtemp(prefix="lk-bare-", dir=os.path.join(root, "tmp"))
    try:
        shutil.copy(program, os.path.join(inside, "larkspur"))
        name = "/tmp/" + os.path.basename(inside)
        os.makedirs(os.path.join(inside, "home"))
        for args, expect in ((["--version"], "Larkspur "), (["--self-test"], "self-test ok ")):
            # A private mount and process namespace, with /proc for the program's own path.
            run = subprocess.run(
                ["unshare", "--mount", "--pid", "--fork", "--mount-proc=" + os.path.join(root, "proc"),
                 shutil.which("chroot", path="/usr/sbin:/usr/bin:/sbin:/bin"), root, name + "/larkspur", *args],
                env={"PATH": "/usr/bin:/bin", "HOME": name + "/home", "LK_HOME": name + "/home/larkspur",
                     "LK_SECRETS_FILE": name + "/home/secrets.json", "LANG": "C.UTF-8"},
                capture_output=True, text=True, timeout=120)
            print("$ larkspur %s  (exit %d)\n%s%s" % (" ".join(args), run.returncode, run.stdout, run.stderr))
            if run.returncode != 0 or expect not in run.stdout:
                failures.append("larkspur %s exited %d in the bare root" % (" ".join(args), run.returncode))
    finally:
        shutil.rmtree(inside, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "libraries":
        return check_libraries(sys.argv[2])
    if len(sys.argv) == 4 and sys.argv[1] == "bare-root":
        return check_bare_root(sys.argv[2], sys.argv[3])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
