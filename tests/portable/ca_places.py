#!/usr/bin/env python3
"""HTTPS finds the CA certificates where each distribution keeps them.

A local TLS server presents a certificate of a test CA. For each place the program looks at,
a mount namespace shows the probe a copy of /etc in which only that place holds the test CA
(the others are gone), and the probe must get an answer; with no place at all it must fail
with an error that names every place it looked at. Needs root (mount namespaces).
    ca_places.py HTTPS_PROBE
"""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

SKIP = 77
PLACES = [
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
]


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, cwd=folder)
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=Larkspur test CA", "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=localhost",
            "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(folder, "san.ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-days", "2", "-extfile", "san.ext", "-out", "server.pem")
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
            "-subj", "/CN=Some other CA", "-keyout", "other.key", "-out", "other.pem")
    # A folder of hashed certificates, as SSL_CERT_DIR names.
    os.mkdir(os.path.join(folder, "certs"))
    shutil.copy(os.path.join(folder, "ca.pem"), os.path.join(folder, "certs", "ca.pem"))
    openssl("rehash", "certs")


class Answer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def serve(folder):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answer)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "server.pem"), os.path.join(folder, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# In a private mount namespace: /etc becomes a copy of itself without /etc/ssl and /etc/pki,
# then the test CA goes to the one place (if any), another CA to OTHER (if any), and the probe
# runs with the given settings.
NAMESPACE_SCRIPT = r'''
set -e
real=$WORK/etc-real
mkdir -p "$real"
mount --bind /etc "$real"
mount -t tmpfs tmpfs /etc
for entry in "$real"/* "$real"/.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  case "${entry##*/}" in ssl|pki) continue ;; esac
  cp -a "$entry" /etc/
done
umount "$real"
if [ -n "$PLACE" ]; then
  mkdir -p "$(dirname "$PLACE")"
  cp "$WORK/ca.pem" "$PLACE"
fi
if [ -n "$OTHER" ]; then
  mkdir -p "$(dirname "$OTHER")"
  cp "$WORK/other.pem" "$OTHER"
fi
exec "$PROBE" "$URL"
'''


def probe(probe_program, work, url, place=None, env_extra=None, other=None):
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "WORK": work, "PROBE": probe_program, "URL": url,
           "PLACE": place or "", "OTHER": other or ""}
    env.update(env_extra or {})
    run = subprocess.run(["unshare", "--mount", "sh", "-c", NAMESPACE_SCRIPT], env=env, capture_output=True,
                         text=True, timeout=60)
    return run.returncode, (run.stdout + run.stderr).strip()


def main():
    probe_program = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("skipped: the CA places check needs root for its mount namespaces (CI runs it as root)")
        return SKIP
    if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        print("skipped: this machine allows no mount namespace (unshare --mount failed)")
        return SKIP
    work = tempfile.mkdtemp(prefix="lk-ca-places-")
    failures = []
    try:
        make_certificates(work)
        server = serve(work)
        url = "https://localhost:%d/ping" % server.server_address[1]
        ca_file = {"SSL_CERT_FILE": os.path.join(work, "ca.pem")}
        # name, the place of the test CA, the settings, the place of another CA
        cases = [(place, place, None, None) for place in PLACES]
        cases += [
            ("SSL_CERT_FILE", None, ca_file, None),
            ("SSL_CERT_DIR", None, {"SSL_CERT_DIR": os.path.join(work, "certs")}, None),
            ("SSL_CERT_FILE before the distribution's bundle", None, ca_file, PLACES[0]),
            ("a missing SSL_CERT_FILE, then the bundles", PLACES[3], {"SSL_CERT_FILE": work + "/none.pem"}, None),
        ]
        for name, place, env_extra, other in cases:
            code, out = probe(probe_program, work, url, place, env_extra, other)
            print("%-52s %s" % (name, out))
            if code != 0 or out != "status 204":
                failures.append("%s: %s (exit %d)" % (name, out, code))
        # The first bundle found is the one used: another CA there means the server is refused.
        code, out = probe(probe_program, work, url, PLACES[1], None, PLACES[0])
        print("%-52s %s" % ("another CA in the first bundle", out))
        if code == 0:
            failures.append("a bundle without the test CA was trusted: " + out)
        code, out = probe(probe_program, work, url)
        print("%-52s %s" % ("no CA anywhere", out))
        expected = "error: no CA certificates found (looked at " + ", ".join(PLACES) + ")"
        if code != 1 or out != expected:
            failures.append("no CA anywhere: %r, expected %r" % (out, expected))
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
