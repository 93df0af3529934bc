"""Shared parts of the page-driven benchmarks (bench/page_sessions, bench/page_downloads).

The real TessaroClient (built on the demo brand, so its start page is http://localhost:<port>/)
runs with a throw-away home against a small benchmark server on the portal's port. The server
hands the client a page whose script runs the benchmark through x2goClientManager or through
links, and collects what the page measures:

  POST /mark     synchronous request from the page: the server samples the client's GUI thread
                 (CPU time) and its memory at that moment and answers with the sample;
  POST /report   one JSON object with figures the page measured;
  GET  /next     the next command of the driver for the page (polled);
  GET  /download a body of the asked size, with a Content-Length or chunked, as an attachment.

Every answer leaves in one write, with Nagle's algorithm off.
"""

import http.server
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def median(values):
    values = sorted(values)
    if not values:
        return float("nan")
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2.0


def verdict(ok):
    return "ok" if ok else "MISSED"


def figure(name, ours, baseline, ratio, target, ok):
    """One figure line in the form bench/run expects: name: ours, baseline, ratio (target ...) ok|MISSED."""
    print("%s: %s, %s, ratio %s (target %s) %s" % (name, ours, baseline, ratio, target, verdict(ok)), flush=True)


def note(text):
    print("note: " + text, flush=True)


def build_dir(argv_build=None):
    build = argv_build or os.environ.get("TESSARO_BUILD_DIR") or os.path.join(ROOT, "build")
    return os.path.abspath(build)


def portal_port(build):
    """The portal port the client was built for (the demo brand's start page is on localhost)."""
    try:
        with open(os.path.join(build, "generated", "BrandConfig.h"), encoding="utf-8") as f:
            match = re.search(r'TESSARO_BRAND_LOGIN_HOST "localhost:(\d+)"', f.read())
    except OSError:
        return None
    return int(match.group(1)) if match else None


def profile_name(build=None):
    """The client's profile directory in a home, as the brand it was built for names it."""
    with open(os.path.join(build or build_dir(), "generated", "BrandConfig.h"), encoding="utf-8") as f:
        match = re.search(r'TESSARO_BRAND_HOME_SUBDIR "/([^"]+)"', f.read())
    if not match:
        raise RuntimeError("the build names no profile directory")
    return match.group(1)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(\s*TessaroClient\s+VERSION\s+([0-9.]+)", f.read())
    return match.group(1) if match else "0"


def ensure_private_network(argv):
    """Re-runs in a network namespace of its own with only loopback (root only, as bench/run
    does): the portal's fixed port is then ours, whatever else listens on it."""
    if os.geteuid() != 0 or os.environ.get("TESSARO_BENCH_NETNS") or not shutil.which("unshare"):
        return
    os.environ["TESSARO_BENCH_NETNS"] = "1"
    os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"', sys.executable] + argv)


def ensure_display(argv):
    """Re-runs under xvfb-run without a display; a termination still stops the client (finally)."""
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1600x1200x24 -noreset", sys.executable] + argv)


# --- the client process -------------------------------------------------------------------

def gui_cpu_ns(pid):
    """CPU time of the process's main (GUI) thread in nanoseconds."""
    try:
        with open("/proc/%d/task/%d/schedstat" % (pid, pid)) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) * 1e9 / os.sysconf("SC_CLK_TCK")


def gui_page_faults(pid):
    """Minor page faults of the process's main (GUI) thread so far."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        return int(f.read().rsplit(")", 1)[1].split()[7])


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak_memory(pid):
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


# Homes of the clients started so far: a request any of them refused ends the benchmark.
_homes = []


def fail_on_refusal():
    """A refused request means the benchmark measures nothing (a host the brand does not
    list, a lost request): it fails at once instead of waiting for what never comes."""
    for home in _homes:
        refused = home.refusals()
        if refused:
            raise RuntimeError("the client refused a request: %s" % refused[0])


class ClientHome:
    """A throw-away home for one client run: no first-start dialog, own runtime and temporary
    directories, and an xdg-open that opens nothing (downloads are handed to the system)."""

    def __init__(self, parent, build=None):
        self.path = tempfile.mkdtemp(prefix="home-", dir=parent)
        self.profile = os.path.join(self.path, profile_name(build))
        os.makedirs(self.profile)
        os.makedirs(os.path.join(self.path, "tmp"), mode=0o700)
        os.makedirs(os.path.join(self.path, "Downloads"))
        with open(os.path.join(self.profile, "settings.ini"), "w") as f:
            f.write("[General]\nfirstUse=false\n")
        stub = os.path.join(self.path, "bin")
        os.makedirs(stub)
        opened = os.path.join(self.path, "opened.txt")
        with open(os.path.join(stub, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\necho \"$1\" >> '%s'\n" % opened)
        os.chmod(os.path.join(stub, "xdg-open"), 0o755)
        self.env = dict(os.environ)
        self.env.update(HOME=self.path, TMPDIR=os.path.join(self.path, "tmp"),
                        XDG_RUNTIME_DIR=os.path.join(self.path, "tmp"),
                        XDG_DOWNLOAD_DIR=os.path.join(self.path, "Downloads"),
                        PATH=stub + os.pathsep + os.environ.get("PATH", ""))
        self.env.pop("QT_QPA_PLATFORM", None)
        _homes.append(self)

    def refusals(self):
        """Requests the client refused so far, from its log."""
        try:
            with open(os.path.join(self.profile, "logs", "client.log"), errors="replace") as f:
                return [line.strip() for line in f if "request refused" in line]
        except FileNotFoundError:
            return []

    @property
    def downloads(self):
        return os.path.join(self.path, "Downloads")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)


def start_client(build, home):
    client = os.path.join(build, "bin", "TessaroClient")
    return subprocess.Popen([client], env=home.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_client(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_processes_under(path):
    """Ends the processes whose command line names `path` (session programs of a client that
    was stopped abruptly, which leaves its sessions running)."""
    needle = path.encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if needle in f.read():
                    os.kill(int(entry), signal.SIGKILL)
        except OSError:
            pass


# --- the server -----------------------------------------------------------------------------

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>TessaroClient benchmark</title></head>
<body><h1>Benchmark: %(name)s</h1><pre id="log"></pre>
<script>window.BENCH = %(params)s;</script>
<script>
(function () {
    var now = window.performance && performance.now ? function () { return performance.now(); }
                                                     : function () { return Date.now(); };
    function post(path, value, sync) {
        var request = new XMLHttpRequest();
        request.open("POST", path, !sync);
        request.setRequestHeader("Content-Type", "application/json");
        request.send(JSON.stringify(value));
        return sync ? request.responseText : null;
    }
    // The page clock may tick in whole milliseconds. A synchronous call is timed to a fraction
    // of that: start on a tick's edge, and after the call count spins until the next tick;
    // the spins, at a rate measured over whole ticks, give the part of the last tick not used.
    function spin(tick) { var spins = 0; while (now() === tick) ++spins; return spins; }
    function edge() { var t = now(); spin(t); return now(); }
    var rates = [];
    for (var round = 0; round < 40; ++round) {
        var tick = edge(), spins = spin(tick);
        rates.push(spins / (now() - tick));
    }
    // The first rounds run before the engine compiles the loop; they spin slower.
    rates = rates.slice(10).sort(function (a, b) { return a - b; });
    var spinsPerMs = rates[rates.length >> 1];
    function timeCall(call) {
        var start = edge();
        call();
        var end = now(), spins = spin(end);
        var tick = now() - end;
        return Math.max(0, end - start + tick - Math.min(spins / spinsPerMs, tick));
    }
    window.Bench = {
        now: now,
        timeCall: timeCall,
        mark: function (name) { return JSON.parse(post("/mark", { name: name }, true) || "{}"); },
        report: function (value) { post("/report", value, true); },
        log: function (text) { document.getElementById("log").textContent += text + "\\n"; }
    };
})();
</script>
<script>
%(script)s
</script>
</body></html>
"""


class BenchServer:
    """The benchmark portal: one page (script and parameters set per run), marks, reports,
    commands and downloads. Listens on 127.0.0.1 and, when there is one, ::1."""

    def __init__(self, port):
        self.port = port
        self.lock = threading.Lock()
        self.page_name = ""
        self.page_script = ""
        self.page_params = {}
        self.client_pid = None
        self.marks = {}
        self.reports = queue.Queue()
        self.commands = queue.Queue()
        self.requests = {}
        self.version = project_version()
        self.chunk = bytes((97 + i % 26 for i in range(1 << 20)))
        handler = self._handler()
        self.servers = [self._listen(socket.AF_INET, "127.0.0.1", handler)]
        try:
            self.servers.append(self._listen(socket.AF_INET6, "::1", handler))
        except OSError:
            pass
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()

    @staticmethod
    def _listen(family, address, handler):
        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True
            address_family = family

            def handle_error(self, request, client_address):
                pass  # a client that closes its connection early is no error here

            def server_bind(self):
                if family == socket.AF_INET6:
                    self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                super().server_bind()
        return Server((address, handler.bench.port), handler)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()

    def set_page(self, name, script, params):
        with self.lock:
            self.page_name, self.page_script, self.page_params = name, script, params
            self.marks = {}
        while not self.reports.empty():
            self.reports.get_nowait()
        while not self.commands.empty():
            self.commands.get_nowait()

    def sample(self, name):
        pid = self.client_pid
        entry = {"time": time.time()}
        if pid:
            try:
                entry["cpu_ns"] = gui_cpu_ns(pid)
                entry["rss_kib"] = status_kib(pid, "VmRSS")
                entry["rss_anon_kib"] = status_kib(pid, "RssAnon")
                entry["page_faults"] = gui_page_faults(pid)
            except OSError:
                pass
        with self.lock:
            self.marks[name] = entry
        return entry

    def mark(self, name):
        with self.lock:
            return self.marks.get(name)

    def next_report(self, timeout):
        deadline = time.time() + timeout
        while True:
            fail_on_refusal()
            try:
                return self.reports.get(timeout=max(0.0, min(0.5, deadline - time.time())))
            except queue.Empty:
                if time.time() >= deadline:
                    return None

    def request_time(self, name):
        with self.lock:
            return self.requests.get(name)

    def _handler(self):
        bench = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            disable_nagle_algorithm = True

            def log_message(self, fmt, *args):
                pass

            def answer(self, status, body, content_type, headers=()):
                if isinstance(body, str):
                    body = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self._headers_buffer.append(b"\r\n")
                self._headers_buffer.append(body)
                self.flush_headers()

            def body(self):
                length = int(self.headers.get("Content-Length") or 0)
                data = self.rfile.read(length) if length > 0 else b""
                try:
                    value = json.loads(data.decode("utf-8") or "{}")
                except ValueError:
                    value = {}
                return value if isinstance(value, dict) else {}

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                if url.path == "/":
                    with bench.lock:
                        page = PAGE % {"name": bench.page_name, "params": json.dumps(bench.page_params),
                                       "script": bench.page_script}
                    self.answer(200, page, "text/html; charset=utf-8")
                elif url.path == "/next":
                    try:
                        command = bench.commands.get_nowait()
                    except queue.Empty:
                        command = {}
                    self.answer(200, json.dumps(command), "application/json")
                elif url.path == "/download":
                    self.download(query)
                elif url.path == "/versions/version-win":
                    self.answer(200, bench.version + "\n", "text/plain")
                else:
                    self.answer(404, "not found", "text/plain")

            def do_POST(self):
                path = urllib.parse.urlsplit(self.path).path
                value = self.body()
                if path == "/mark":
                    self.answer(200, json.dumps(bench.sample(str(value.get("name", "")))), "application/json")
                elif path == "/report":
                    bench.reports.put(value)
                    self.answer(204, "", "text/plain")
                else:
                    self.answer(404, "not found", "text/plain")

            def download(self, query):
                name = query.get("name", "download.dat")
                size = int(query.get("size", "0"))
                chunked = query.get("mode") == "chunked"
                with bench.lock:
                    bench.requests[name] = time.time()
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
                if chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(size))
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                data = memoryview(bench.chunk)
                piece = int(query.get("chunk", str(32 << 10))) if chunked else len(data)
                sent = 0
                try:
                    while sent < size:
                        part = min(piece, size - sent)
                        if chunked:
                            head = b"%x\r\n" % part
                            done = self.connection.sendmsg([head, data[:part], b"\r\n"])
                            if done < len(head) + part + 2:
                                rest = head + bytes(data[:part]) + b"\r\n"
                                self.connection.sendall(rest[done:])
                        else:
                            self.connection.sendall(data[:part])
                        sent += part
                    if chunked:
                        self.connection.sendall(b"0\r\n\r\n")
                except OSError as e:
                    log("bench server: %s ended after %d of %d bytes: %s" % (name, sent, size, e))
                self.linger()

            def linger(self):
                # Requests the client pipelined behind the download are never answered; closing
                # with them unread would reset the connection and cut off the body's tail.
                try:
                    self.connection.shutdown(socket.SHUT_WR)
                    self.connection.settimeout(5)
                    while self.connection.recv(65536):
                        pass
                except OSError:
                    pass

        Handler.bench = self
        return Handler


def wait_for(predicate, timeout, step=0.005):
    deadline = time.time() + timeout
    while time.time() < deadline:
        fail_on_refusal()
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None
