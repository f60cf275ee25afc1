"""The log upload at the end of the installer process, run as a user would
run it: a run that fails (here without a window: the display cannot be
reached) and leaves the engine to the end of main must still upload its log,
from the explicit shutdown, with no memory error under the sanitizers, and
the upload must end whatever the web service does.

Uses the end-to-end harness (fresh home, the product's fixed port taken in
turn with the other users of it). Waits have the harness's generous deadline
and only guard against a hang; no test asserts a duration.
"""

import os
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
import harness  # noqa: E402

# No X server has this number: the run goes on without a window.
MISSING_DISPLAY = ":64999"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                   "runtime error:")


NO_VERSION = (b"HTTP/1.1 200 OK\r\nContent-Length: 49\r\n\r\n"
              b"#56A7DFD7\n[VALUES]\nget_package_version_success=0\n")


class HoldingServer:
    """Takes connections on the product's port: the version query gets a
    reply that fails the run at once, the log upload then gets nothing or a
    header a byte at a time forever, until stopped."""

    def __init__(self, port, trickle):
        self.trickle = trickle
        self.stopping = threading.Event()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Users of the port that do not take turns through its lock may
        # still hold it for a moment.
        harness.wait_for(lambda: self._bind(port), f"port {port} to bind",
                         timeout=200)
        self.listener.listen(8)
        self.listener.settimeout(0.1)
        self.connections = 0
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _bind(self, port):
        try:
            self.listener.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False

    def _serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            self.connections += 1
            threading.Thread(target=self._hold, args=(connection,),
                             daemon=True).start()

    def _hold(self, connection):
        try:
            connection.settimeout(5)
            request = b""
            while b"\r\n\r\n" not in request:
                piece = connection.recv(65536)
                if not piece:
                    return
                request += piece
            if request.startswith(b"GET"):
                connection.sendall(NO_VERSION)
                return
            connection.settimeout(0.2)
            if self.trickle:
                connection.sendall(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            while not self.stopping.is_set():
                try:
                    if not connection.recv(65536):
                        return  # the client gave up
                except socket.timeout:
                    pass
                if self.trickle:
                    connection.sendall(b"a")
        except OSError:
            pass
        finally:
            connection.close()

    def stop(self):
        self.stopping.set()
        self.thread.join()
        self.listener.close()


class ExitUploadTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)

    def run_without_display(self):
        """Runs the installer where no window can be made; answers its exit
        code and what it wrote to standard error."""
        self.world.display = MISSING_DISPLAY
        installer = self.world.start_installer()
        code = self.world.wait_installer()
        errors = installer.stderr.read().decode(errors="replace")
        for mark in SANITIZER_MARKS:
            self.assertNotIn(mark, errors)
        return code, errors

    def test_startup_failure_uploads_its_log(self):
        self.world.start_server("missing")
        code, errors = self.run_without_display()
        self.assertEqual(1, code, errors[-2000:])
        log = self.world.log()
        self.assertIn("ERROR: ", log)
        uploads = self.world.uploads_text()
        self.assertEqual(1, len(uploads), self.world.requests())
        self.assertEqual(log, uploads[0])

    def test_upload_at_exit_ends_whatever_the_service_does(self):
        for trickle in (False, True):
            with self.subTest(trickle=trickle):
                server = HoldingServer(self.world.port, trickle)
                try:
                    # Without a bound the trickle holds the upload forever;
                    # the harness's deadline ends the wait then.
                    code, errors = self.run_without_display()
                finally:
                    server.stop()
                self.assertEqual(1, code, errors[-2000:])
                self.assertGreaterEqual(server.connections, 2)


if __name__ == "__main__":
    unittest.main()
