"""The release-service program as a publisher runs it: `add` refuses what it
must and says why, `serve` answers, logs one line per request on standard
error and exits 0 on SIGTERM after answering the request in flight.

Waits poll with a generous deadline that only guards against a hang.
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from service_world import wait_for  # noqa: E402

PROGRAM = os.environ["RELEASE_SERVICE"]
PACKAGES = os.environ["DEMO_PACKAGES_DIR"]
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
