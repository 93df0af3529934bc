#!/usr/bin/env python3
"""The demo lab portal: a small web portal on loopback that drives TessaroClient.

It serves the sign-in page, the lab page whose script starts sessions through the
client's x2goClientManager, course material (a PDF, a ZIP and a file the browser
engine cannot show), a pop-up page, the two portal generations and the version
file of the update check. Sessions are handed out with a fresh key and one-time
password per start; the session configurations are the files under sessions/.

Only loopback addresses are ever bound. Standard library only.

Modes for tests and tools:
  --report-file FILE   the pages POST their steps to /report; each step, and each
                       page request seen by the server, is appended to FILE as one
                       JSON line.
  --selftest MACHINE   the lab page runs its self-test on MACHINE once: start,
                       wait for the session, reload, stop (needs --report-file).
  --auto-login         every request counts as signed in (benchmarks, screenshots).
  --real-desktop FILE  offer "This computer" too: a real X2Go session on the private
                       local server described by FILE (the KEY=value lines written by
                       x2gosession/testing/local-x2go-server.sh).
"""

import argparse
import base64
import hashlib
import http.server
import io
import json
import os
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse
import zipfile
from email.utils import formatdate

HERE = os.path.dirname(os.path.abspath(__file__))
STATIC = os.path.join(HERE, "static")
COOKIE_NAME = "tessaro_login"
COOKIE_LIFETIME = 30 * 24 * 3600
COOKIE_PATTERN = re.compile(r"^([a-z0-9._-]{1,40})\.([0-9a-f]{32})$")
USER_PATTERN = re.compile(r"^[a-z0-9._-]{1,40}$")
PORTAL_VERSION = "2.4"


def project_version():
    """The client version named by the top-level CMakeLists.txt, so the update check finds nothing."""
    try:
        with open(os.path.join(HERE, "..", "..", "CMakeLists.txt"), encoding="utf-8") as f:
            match = re.search(r"project\(\s*TessaroClient\s+VERSION\s+([0-9.]+)", f.read())
            if match:
                return match.group(1)
    except OSError:
        pass
    return "1.1.8"


class Portal:
    """State shared by all request threads."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        with open(os.path.join(HERE, "machines.json"), encoding="utf-8") as f:
            self.machines = json.load(f)
        self.real_desktop = None
        if args.real_desktop:
            self.real_desktop = read_server_facts(args.real_desktop)
            self.machines.append({
                "id": "this-computer",
                "name": "This computer",
                "kind": "Desktop",
                "host": "127.0.0.1 (real X2Go)",
                "description": "A real X2Go session on this computer: a remote desktop with a terminal, "
                               "served by a private X2Go server on loopback.",
                "session": "this-computer",
                "config": "sessions/this-computer.conf",
                # A real desktop: its window opens, and a stop suspends it on the server.
                "real": True,
            })
        # Last status the page reported per machine, so a reloaded page can tell
        # sessions that are still running from those that ended meanwhile.
        self.status = {m["id"]: {"status": "idle", "clientId": ""} for m in self.machines}
        self.selftest = args.selftest
        self.report_file = None
        if args.report_file:
            self.report_file = open(args.report_file, "a", encoding="utf-8")

    def machine(self, machine_id):
        for m in self.machines:
            if m["id"] == machine_id:
                return m
        return None

    def report(self, source, entry):
        if not self.report_file:
            return
        entry = dict(entry)
        entry["source"] = source
        entry["time"] = round(time.time(), 3)
        with self.lock:
            self.report_file.write(json.dumps(entry, sort_keys=True) + "\n")
            self.report_file.flush()
            if source == "page" and entry.get("step") in ("selftest-done", "selftest-failed"):
                self.selftest = None

    def session_for(self, machine, user):
        """Session data for one start: configuration, a fresh key and a one-time password."""
        with open(os.path.join(HERE, machine["config"]), encoding="utf-8") as f:
            template = f.read()
        if machine["id"] == "this-computer" and self.real_desktop:
            # The private local server: its user, key and password, whoever signed in.
            facts = self.real_desktop
            values = {"user": facts["USER"], "port": facts["PORT"], "session": machine["session"]}
            config = re.sub(r"\{\{(\w+)\}\}", lambda m: values.get(m.group(1), m.group(0)), template)
            with open(facts["KEY"], encoding="ascii") as f:
                key = f.read()
            return {"session": machine["session"], "config": config, "key": key, "password": facts["PASSWORD"]}
        password = secrets.token_urlsafe(12)
        values = {"user": user, "password": password, "session": machine["session"],
                  "password_sha256": hashlib.sha256(password.encode("utf-8")).hexdigest()}
        config = re.sub(r"\{\{(\w+)\}\}", lambda m: values.get(m.group(1), m.group(0)), template)
        # Not a real key: the stand-in session program only needs a readable key file.
        body = base64.encodebytes(secrets.token_bytes(96)).decode("ascii")
        key = "-----BEGIN TESSARO DEMO SESSION KEY-----\n" + body + "-----END TESSARO DEMO SESSION KEY-----\n"
        return {"session": machine["session"], "config": config, "key": key, "password": password}


def read_server_facts(path):
    """KEY=value lines as written by local-x2go-server.sh."""
    facts = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            name, sep, value = line.strip().partition("=")
            if sep:
                facts[name] = value
    for name in ("USER", "PORT", "KEY", "PASSWORD"):
        if name not in facts:
            raise SystemExit("portal: %s names no %s" % (path, name))
    return facts


def minimal_pdf(title, lines):
    """A one-page PDF with a few lines of text."""
    text = ["BT", "/F1 20 Tf", "72 760 Td", "(%s) Tj" % title, "/F1 11 Tf", "0 -30 Td"]
    for line in lines:
        text.append("(%s) Tj" % line.replace("(", "[").replace(")", "]"))
        text.append("0 -16 Td")
    text.append("ET")
    stream = "\n".join(text).encode("latin-1")
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /F1 5 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    out = io.BytesIO()
    out.write(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, start=1):
        offsets.append(out.tell())
        out.write(b"%d 0 obj\n" % number + body + b"\nendobj\n")
    xref = out.tell()
    out.write(b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1))
    for offset in offsets:
        out.write(b"%010d 00000 n \n" % offset)
    out.write(b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref))
    return out.getvalue()


def exercise_zip():
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("exercise-3/README.txt",
                   "Exercise 3: frequency response of an RC low-pass filter.\n"
                   "Open circuit.txt on the lab desktop and follow the lab guide, section 3.\n")
        z.writestr("exercise-3/circuit.txt", "R1 in out 1k\nC1 out 0 100n\nV1 in 0 AC 1\n.ac dec 20 10 100k\n")
    return out.getvalue()


def measurements_csv():
    rows = ["time_ms;channel_1_V;channel_2_V"]
    for i in range(200):
        t = i * 0.05
        rows.append("%.2f;%.3f;%.3f" % (t, ((i * 37) % 100) / 50.0 - 1.0, ((i * 11) % 100) / 100.0))
    return ("\r\n".join(rows) + "\r\n").encode("ascii")


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TessaroDemoPortal/" + PORTAL_VERSION
    protocol_version = "HTTP/1.1"
    # Answers that do not go through send() (the base class's error pages) write head and
    # body separately; without Nagle's algorithm the second write does not wait either.
    disable_nagle_algorithm = True
    portal = None  # set by main()

    def log_message(self, fmt, *args):
        if not self.portal.args.quiet:
            sys.stderr.write("portal: %s %s\n" % (self.address_string(), fmt % args))

    # --- helpers -----------------------------------------------------------

    def login_user(self):
        """The signed-in user name from the login cookie, or None."""
        if self.portal.args.auto_login:
            return "demo.student"
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == COOKIE_NAME:
                match = COOKIE_PATTERN.match(value)
                if match:
                    return match.group(1)
        return None

    def has_cookie(self):
        return any(p.strip().startswith(COOKIE_NAME + "=") for p in self.headers.get("Cookie", "").split(";"))

    def send(self, status, body, content_type, headers=None):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in (headers or []):
            self.send_header(name, value)
        # Head and body leave in one write: as two writes, a reused connection waits for the
        # client's delayed acknowledgement of the first (about 40 ms) before the body goes.
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD":
            self._headers_buffer.append(body)
        self.flush_headers()

    def redirect(self, location, headers=None):
        self.send(303, "", "text/plain", [("Location", location)] + (headers or []))

    def not_found(self):
        self.send(404, "<h1>Not found</h1>", "text/html; charset=utf-8")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    @staticmethod
    def parse_json(body):
        try:
            value = json.loads(body.decode("utf-8") or "{}")
            return value if isinstance(value, dict) else {}
        except (ValueError, UnicodeDecodeError):
            return {}

    def render(self, name, values):
        with open(os.path.join(STATIC, name), encoding="utf-8") as f:
            page = f.read()
        return re.sub(r"\{\{(\w+)\}\}", lambda m: values.get(m.group(1), ""), page)

    def page_values(self, user):
        html_user = (user or "").replace("&", "&amp;").replace("<", "&lt;")
        return {"user": html_user, "portal_version": PORTAL_VERSION}

    # --- routes ------------------------------------------------------------

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        user = self.login_user()
        if path == "/":
            self.portal.report("server", {"step": "request", "path": "/", "cookie": self.has_cookie(),
                                          "user": user or ""})
            if user is None:
                self.send(200, self.render("login.html", self.page_values(None)), "text/html; charset=utf-8")
            else:
                self.send(200, self.render("lab.html", self.page_values(user)), "text/html; charset=utf-8")
        elif path == "/portal-config.js":
            self.send(200, "window.PORTAL_CONFIG = %s;\n" % json.dumps(self.page_config(user), indent=1),
                      "application/javascript")
        elif path.startswith("/static/"):
            self.static(path[len("/static/"):])
        elif path == "/logout":
            self.portal.report("server", {"step": "logout", "user": user or ""})
            self.redirect("/", [("Set-Cookie", "%s=; Path=/; Max-Age=0; Expires=%s; HttpOnly"
                                 % (COOKIE_NAME, formatdate(0, usegmt=True)))])
        elif path == "/api/machines":
            self.send(200, json.dumps(self.machine_list()), "application/json")
        elif path == "/files/lab-guide.pdf":
            self.send(200, minimal_pdf("Lab guide: analog circuits", [
                "1. Sign in to the lab portal and start the lab desktop.",
                "2. Open the exercise files from the course material.",
                "3. Measure the frequency response and save the capture.",
                "4. Stop the session when you are done."]), "application/pdf")
        elif path == "/files/exercise-files.zip":
            self.send(200, exercise_zip(), "application/zip")
        elif path == "/files/scope-capture":
            self.send(200, measurements_csv(), "application/octet-stream",
                      [("Content-Disposition", 'attachment; filename="scope-capture-b114.csv"')])
        elif path == "/popup.html":
            self.send(200, self.render("popup.html", self.page_values(user)), "text/html; charset=utf-8")
        elif path in ("/ts1", "/ts1/"):
            self.send(200, self.render("ts1.html", self.page_values(user)), "text/html; charset=utf-8")
        elif path in ("/ts2", "/ts2/"):
            self.redirect("/")
        elif path == "/versions/version-win":
            self.send(200, self.portal.args.version + "\n", "text/plain")
        else:
            self.not_found()

    def do_POST(self):
        path = urllib.parse.urlsplit(self.path).path
        user = self.login_user()
        # Read the body first, so the connection stays usable whatever the answer.
        body = self.read_body()
        if path == "/login":
            form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
            name = (form.get("username", [""])[0]).strip().lower()
            password = form.get("password", [""])[0]
            if not USER_PATTERN.match(name) or not password:
                self.redirect("/?failed=1")
                return
            cookie = "%s=%s.%s; Path=/; HttpOnly" % (COOKIE_NAME, name, secrets.token_hex(16))
            if form.get("remember"):
                cookie += "; Max-Age=%d; Expires=%s" % (COOKIE_LIFETIME,
                                                         formatdate(time.time() + COOKIE_LIFETIME, usegmt=True))
            self.portal.report("server", {"step": "login", "user": name, "persistent": bool(form.get("remember"))})
            self.redirect("/", [("Set-Cookie", cookie)])
        elif path == "/report":
            if not self.portal.report_file:
                self.not_found()
                return
            self.portal.report("page", self.parse_json(body))
            self.send(204, "", "text/plain")
        elif path.startswith("/api/machines/"):
            parts = path.split("/")
            machine = self.portal.machine(parts[3]) if len(parts) == 5 else None
            if machine is None:
                self.not_found()
            elif user is None:
                self.send(403, json.dumps({"error": "not signed in"}), "application/json")
            elif parts[4] == "session":
                session = self.portal.session_for(machine, user)
                # Tests look for these secrets in every file the client leaves behind.
                self.portal.report("server", {"step": "session-issued", "machine": machine["id"],
                                              "password": session["password"], "key": session["key"]})
                self.send(200, json.dumps(session), "application/json")
            elif parts[4] == "status":
                data = self.parse_json(body)
                with self.portal.lock:
                    self.portal.status[machine["id"]] = {"status": str(data.get("status", "idle")),
                                                         "clientId": str(data.get("clientId", ""))}
                self.send(204, "", "text/plain")
            else:
                self.not_found()
        else:
            self.not_found()

    def machine_list(self):
        with self.portal.lock:
            return [dict({k: v for k, v in m.items() if k != "config"}, state=self.portal.status[m["id"]])
                    for m in self.portal.machines]

    def page_config(self, user):
        return {
            "user": user or "",
            "machines": self.machine_list(),
            "report": self.portal.report_file is not None,
            "selftest": self.portal.selftest,
            "portalVersion": PORTAL_VERSION,
        }

    def static(self, name):
        types = {".css": "text/css", ".js": "application/javascript", ".svg": "image/svg+xml",
                 ".png": "image/png", ".html": "text/html; charset=utf-8"}
        if not re.match(r"^[a-z0-9_-]+\.[a-z]+$", name):
            self.not_found()
            return
        path = os.path.join(STATIC, name)
        ext = os.path.splitext(name)[1]
        if ext not in types or not os.path.isfile(path):
            self.not_found()
            return
        with open(path, "rb") as f:
            self.send(200, f.read(), types[ext])


class LoopbackServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class LoopbackServer6(LoopbackServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()


def main():
    parser = argparse.ArgumentParser(description="Demo lab portal for TessaroClient (loopback only).")
    parser.add_argument("--port", type=int, default=18765)
    parser.add_argument("--also-listen", type=int, action="append", default=[], metavar="PORT",
                        help="serve the same portal on this port too (best effort)")
    parser.add_argument("--report-file", help="append page and server steps to this file as JSON lines")
    parser.add_argument("--selftest", metavar="MACHINE", help="the lab page runs its self-test on MACHINE once")
    parser.add_argument("--auto-login", action="store_true", help="treat every request as signed in")
    parser.add_argument("--version", default=project_version(), help="version served to the update check")
    parser.add_argument("--quiet", action="store_true", help="do not log requests")
    parser.add_argument("--real-desktop", metavar="FILE",
                        help="offer a real X2Go session on the local server described by FILE")
    args = parser.parse_args()

    portal = Portal(args)
    if args.selftest and portal.machine(args.selftest) is None:
        parser.error("unknown machine %r" % args.selftest)
    if args.selftest and not args.report_file:
        parser.error("--selftest needs --report-file")
    Handler.portal = portal

    servers = []
    try:
        servers.append(LoopbackServer(("127.0.0.1", args.port), Handler))
    except OSError as e:
        sys.stderr.write("portal: cannot listen on 127.0.0.1:%d: %s\n" % (args.port, e.strerror))
        return 2
    for port in [args.port] + args.also_listen:
        for server_class, address in ((LoopbackServer, "127.0.0.1"), (LoopbackServer6, "::1")):
            if port == args.port and server_class is LoopbackServer:
                continue
            try:
                servers.append(server_class((address, port), Handler))
            except OSError as e:
                # No IPv6 loopback here (localhost is 127.0.0.1 then), or the port is taken.
                if server_class is LoopbackServer:
                    sys.stderr.write("portal: cannot listen on %s:%d too: %s\n" % (address, port, e.strerror))
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("demo portal on http://localhost:%d/ (version file %s)" % (args.port, args.version), flush=True)
    try:
        servers[0].serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
