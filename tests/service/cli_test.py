"""The release-service program as a publisher runs it: `add` refuses what it
must and says why, `serve` answers, logs one line per request on standard
error and exits 0 on SIGTERM after answering the request in flight.

Waits poll with a generous deadline that only guards against a hang.
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_world import wait_for  # noqa: E402

PROGRAM = os.environ["RELEASE_SERVICE"]
PACKAGES = os.environ["DEMO_PACKAGES_DIR"]


def sanitizer_environment(**options):
    """The environment with `options` added to a sanitizer build's
    ASAN_OPTIONS (a plain build ignores them)."""
    environment = dict(os.environ)
    added = ":".join(f"{name}={value}" for name, value in options.items())
    given = environment.get("ASAN_OPTIONS")
    environment["ASAN_OPTIONS"] = f"{given}:{added}" if given else added
    return environment


WAIT_SECONDS = 60


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def server_sockets(state, port):
    """The receive queues (bytes not yet read) of the sockets in `state`
    on the server's side of `port`."""
    listed = subprocess.run(["ss", "-Htn", "state", state, f"( sport = :{port} )"],
                            capture_output=True, text=True, check=True).stdout
    return [line.split()[0] for line in listed.splitlines() if line.strip()]


class CliTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="release-service-cli-")
        self.database = "sqlite:" + os.path.join(self.root, "service.db")
        self.store = os.path.join(self.root, "store")
        self.token = os.path.join(self.root, "token")
        with open(self.token, "w") as file:
            file.write("0123456789abcdef0123\n")
        self.server = None

    def tearDown(self):
        if self.server is not None and self.server.poll() is None:
            self.server.kill()
            self.server.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def add(self, folder, *extra):
        return subprocess.run(
            [PROGRAM, "add", "--database", self.database, "--store", self.store,
             "--topic", "demo", *extra, folder],
            capture_output=True, text=True, timeout=WAIT_SECONDS)

    def test_add_refuses_lower_versions_and_disagreeing_names(self):
        self.assertEqual(self.add(os.path.join(PACKAGES, "2")).returncode, 0)
        lower = self.add(os.path.join(PACKAGES, "1"))
        self.assertEqual(lower.returncode, 1)
        self.assertIn("a re-release is a new, higher version", lower.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.store, "demo", "1")))
        self.assertEqual(self.add(os.path.join(PACKAGES, "1"), "--replace").returncode, 0)
        # A package renamed after signing: its signature names the old name.
        renamed = os.path.join(self.root, "renamed")
        os.makedirs(renamed)
        shutil.copy(os.path.join(PACKAGES, "2", "Lumenfield-2.zip"),
                    os.path.join(renamed, "Lumenfield-3.zip"))
        shutil.copy(os.path.join(PACKAGES, "2", "Lumenfield-2.zip.minisig"),
                    os.path.join(renamed, "Lumenfield-3.zip.minisig"))
        result = self.add(renamed)
        self.assertEqual(result.returncode, 1)
        self.assertIn("does not name Lumenfield-3.zip", result.stderr)
        usage = subprocess.run([PROGRAM, "add", "--store", self.store, renamed],
                               capture_output=True, text=True)
        self.assertEqual(usage.returncode, 2)
        self.assertIn("missing --database", usage.stderr)

    def test_serve_answers_logs_and_stops_on_sigterm(self):
        self.assertEqual(self.add(os.path.join(PACKAGES, "1")).returncode, 0)
        port = free_port()
        self.server = subprocess.Popen(
            [PROGRAM, "serve", "--listen", f"127.0.0.1:{port}", "--database",
             self.database, "--store", self.store, "--admin-token-file", self.token],
            stderr=subprocess.PIPE, text=True)
        first = self.server.stderr.readline()
        self.assertIn(f"listening on 127.0.0.1:{port}", first)
        url = f"http://127.0.0.1:{port}/query.php?get_package_version=1&topic_name=demo"
        with urllib.request.urlopen(url, timeout=WAIT_SECONDS) as reply:
            answer = reply.read()
            self.assertIn(b"package_version=1\n", answer)
        # A request still arriving when SIGTERM comes is answered.
        body = b"dest_pathname=d&data=ERROR%3A+x"
        sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS)
        sock.sendall(b"POST /query.php?upload_metrics=1 HTTP/1.1\r\nHost: x\r\n"
                     b"Content-Type: application/x-www-form-urlencoded\r\n"
                     b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" +
                     body[:5])
        # A worker has taken the connection once the server's side of it has
        # nothing left unread; the stop has begun once nothing listens.
        wait_for(lambda: server_sockets("established", port) == ["0"],
                 "a worker to read the request's head")
        self.server.send_signal(signal.SIGTERM)
        wait_for(lambda: not server_sockets("listening", port), "the listener to close")
        sock.sendall(body[5:])
        reply = b""
        while True:
            piece = sock.recv(4096)
            if not piece:
                break
            reply += piece
        sock.close()
        self.assertTrue(reply.startswith(b"HTTP/1.1 200"), reply)
        self.assertEqual(self.server.wait(timeout=WAIT_SECONDS), 0)
        lines = self.server.stderr.read().splitlines()
        self.assertIn(f"GET /query.php 200 127.0.0.0/24 in 0 out {len(answer)}", lines)
        reply_body = reply.split(b"\r\n\r\n", 1)[1]
        self.assertIn(f"POST /query.php 200 127.0.0.0/24 in {len(body)} out "
                      f"{len(reply_body)}", lines)

    def serve(self, *extra, environment=None):
        port = free_port()
        self.server = subprocess.Popen(
            [PROGRAM, "serve", "--listen", f"127.0.0.1:{port}", "--database",
             self.database, "--store", self.store, "--admin-token-file", self.token,
             *extra], stderr=subprocess.PIPE, text=True, env=environment)
        self.assertIn("listening on", self.server.stderr.readline())
        return port

    def test_concurrent_large_uploads_keep_memory_bounded(self):
        """Ten uploads of 16 MiB at once, of bytes that grow threefold when
        made valid text: every copy counts against the budget, so the
        service's peak memory stays far below what the bodies would take."""
        # A sanitizer build holds freed blocks back (256 MB by default) to
        # catch late uses; that is its memory, not the service's.
        port = self.serve("--uploads-per-minute", "1000",
                          environment=sanitizer_environment(quarantine_size_mb=8))
        form = b"dest_pathname=d&data="
        body = form + b"\xff" * (16 * 1024 * 1024 - len(form))
        start = threading.Barrier(10)
        statuses = []

        def upload():
            connection = http.client.HTTPConnection("127.0.0.1", port,
                                                    timeout=WAIT_SECONDS)
            start.wait()
            try:
                connection.request("POST", "/query.php?upload_metrics=1", body,
                                   {"Content-Type":
                                    "application/x-www-form-urlencoded"})
                statuses.append(connection.getresponse().status)
            except OSError as error:
                statuses.append(repr(error))
            finally:
                connection.close()

        threads = [threading.Thread(target=upload) for _ in range(10)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        with open(f"/proc/{self.server.pid}/status") as status:
            peak_kb = int(next(line for line in status
                               if line.startswith("VmHWM:")).split()[1])
        # Each got an answer: stored, or refused while the budget is full.
        self.assertEqual(sorted(set(statuses) - {200, 503}), [], statuses)
        self.assertIn(200, statuses)
        self.assertLess(peak_kb, 256 * 1024)

    def test_replace_killed_at_any_step_never_offers_a_mismatched_pair(self):
        """`add --replace` killed at each of its writes and renames in turn:
        the release the database offers has a package and a signature that
        belong together, either the old pair or the new."""
        keys = os.path.join(self.root, "keys")
        os.makedirs(keys)
        subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/pub", "-s",
                        f"{keys}/sec"], check=True, capture_output=True)
        folders = []
        for build in ("old", "new"):
            folder = os.path.join(self.root, build)
            os.makedirs(folder)
            package = os.path.join(folder, "App-3.zip")
            with zipfile.ZipFile(package, "w") as archive:
                archive.writestr("build.txt", build * 1000)
            subprocess.run(["minisign", "-S", "-s", f"{keys}/sec", "-m", package,
                            "-t", "file:App-3.zip version:3"], check=True,
                           capture_output=True)
            folders.append(folder)
        self.assertEqual(self.add(folders[0]).returncode, 0)
        pristine = os.path.join(self.root, "pristine")
        shutil.copytree(self.root, pristine,
                        ignore=shutil.ignore_patterns("pristine", "keys", "old", "new"))
        offered = set()
        # Each call that changes the store or the database, killed at its
        # first, second... occurrence until the run gets through.
        for call in ("rename", "copy_file_range", "pwrite64", "fdatasync", "unlink"):
            for step in range(1, 100):
                self.restore(pristine)
                # LeakSanitizer cannot work under a tracer.
                run = subprocess.run(
                    ["strace", "-f", "-o", "/dev/null", "-e", f"trace={call}", "-e",
                     f"inject={call}:signal=KILL:when={step}", PROGRAM, "add",
                     "--database", self.database, "--store", self.store, "--topic",
                     "demo", "--replace", folders[1]],
                    capture_output=True, text=True, timeout=WAIT_SECONDS,
                    env=sanitizer_environment(detect_leaks=0))
                offered.add(self.check_offered_pair(f"{keys}/pub"))
                if run.returncode == 0:
                    break
            else:
                self.fail(f"add --replace never got past {call}: {run.stderr[-800:]}")
        self.assertEqual(offered, {"old", "new"})

    def restore(self, pristine):
        for name in ("store", "service.db", "service.db-wal", "service.db-shm"):
            target = os.path.join(self.root, name)
            if os.path.isdir(target):
                shutil.rmtree(target)
            elif os.path.exists(target):
                os.remove(target)
            source = os.path.join(pristine, name)
            if os.path.isdir(source):
                shutil.copytree(source, target)
            elif os.path.exists(source):
                shutil.copy(source, target)

    def check_offered_pair(self, public_key):
        """The build ("old" or "new") that `serve` offers, after checking
        that the signature it serves verifies the package it serves."""
        port = self.serve()
        try:
            base = f"http://127.0.0.1:{port}"
            with urllib.request.urlopen(
                    f"{base}/query.php?get_package_version=1&topic_name=demo",
                    timeout=WAIT_SECONDS) as reply:
                values = dict(line.split("=", 1) for line in
                              reply.read().decode().splitlines() if "=" in line)
            fetched = os.path.join(self.root, "fetched")
            os.makedirs(fetched, exist_ok=True)
            package = os.path.join(fetched, "App-3.zip")
            for suffix in ("", ".minisig"):
                with urllib.request.urlopen(base + values["package_url"] + suffix,
                                            timeout=WAIT_SECONDS) as reply, \
                        open(package + suffix, "wb") as file:
                    file.write(reply.read())
        finally:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(timeout=WAIT_SECONDS)
            self.server.stderr.close()
        verified = subprocess.run(["minisign", "-V", "-q", "-p", public_key, "-m",
                                   package], capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, values["package_url"])
        with zipfile.ZipFile(package) as archive:
            return archive.read("build.txt").decode()[:3]

    def test_serve_refuses_a_short_token(self):
        with open(self.token, "w") as file:
            file.write("short\n")
        result = subprocess.run(
            [PROGRAM, "serve", "--listen", "127.0.0.1:1", "--database",
             self.database, "--store", self.store, "--admin-token-file", self.token],
            capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 1)
        self.assertIn("at least 16 bytes", result.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:])
