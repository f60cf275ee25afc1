"""Pieces of a scaled-out release service for the tests that need them: a
throwaway PostgreSQL cluster, replicas of `release-service serve` and nginx
with the configuration of service/deploy/, all on loopback and stopped by
process id. Waits poll with a deadline that only guards against a hang.
"""

import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

WAIT_SECONDS = 60
TOKEN = "service-world-admin-token-0123"


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for(predicate, what, timeout=WAIT_SECONDS):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


def answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class PostgresCluster:
    """initdb into a fresh temporary folder, the server on a free loopback
    port; run as the postgres system user when the tests run as root."""

    def __init__(self):
        # Directly below the temporary folder, which every user may cross.
        folder = tempfile.mkdtemp(prefix="release-service-pg-")
        self.folder = folder
        bins = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
        if not bins:
            raise AssertionError("no PostgreSQL server programs")
        self.bin = os.path.dirname(bins[-1])
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("postgres")
            os.chown(folder, user.pw_uid, user.pw_gid)
            # The folders above must let the postgres user through.
            self.prefix = ["runuser", "-u", "postgres", "--"]
        self.data = os.path.join(folder, "data")
        self.port = free_port()
        self._run(["initdb", "-D", self.data, "-E", "UTF8", "--locale=C",
                   "-A", "trust", "-U", "postgres"])
        self._run(["pg_ctl", "-D", self.data, "-l", os.path.join(folder, "server.log"),
                   "-o", f"-p {self.port} -k {folder} -c listen_addresses=127.0.0.1 "
                         "-c fsync=off", "-w", "-t", "60", "start"])
        self.started = True

    def _run(self, command):
        result = subprocess.run(self.prefix + [os.path.join(self.bin, command[0])] +
                                command[1:], capture_output=True, text=True,
                                timeout=WAIT_SECONDS)
        if result.returncode != 0:
            raise AssertionError(f"{command[0]} failed: {result.stdout}{result.stderr}")

    def url(self, database="postgres"):
        return f"postgresql://postgres@127.0.0.1:{self.port}/{database}"

    def stop(self):
        if getattr(self, "started", False):
            self.started = False
            self._run(["pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop"])
        shutil.rmtree(self.folder, ignore_errors=True)


class Replica:
    """One `release-service serve`; its standard error is collected."""

    def __init__(self, program, database, store, token_file, extra=()):
        self.port = free_port()
        self.process = subprocess.Popen(
            [program, "serve", "--listen", f"127.0.0.1:{self.port}", "--database",
             database, "--store", store, "--admin-token-file", token_file, *extra],
            stderr=subprocess.PIPE, text=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: answers(self.port) or self.process.poll() is not None,
                 "a replica to listen")
        if self.process.poll() is not None:
            raise AssertionError(f"the replica ended: {self.text()}")

    def _read(self):
        for line in self.process.stderr:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self._lock:
            return "\n".join(self.lines)

    def get(self, path, token=TOKEN):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}",
                                         headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(request, timeout=WAIT_SECONDS) as reply:
            return reply.read().decode()

    def stop(self):
        """SIGTERM; the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


class Nginx:
    """nginx with service/deploy/release-service.conf filled in, in a prefix
    folder of its own."""

    def __init__(self, folder, template, listen, store, replica_ports):
        self.folder = folder
        os.makedirs(os.path.join(folder, "logs"))
        with open(template) as file:
            site = file.read()
        replicas = " ".join(f"server 127.0.0.1:{port};" for port in replica_ports)
        site = (site.replace("${LISTEN}", f"127.0.0.1:{listen}")
                .replace("${STORE}", store).replace("${REPLICAS}", replicas))
        with open(os.path.join(folder, "site.conf"), "w") as file:
            file.write(site)
        # Run as root by the tests, its workers would otherwise run as nobody,
        # who cannot read the test's private folders.
        user = "user root root;\n" if os.geteuid() == 0 else ""
        main = (f"{user}daemon off;\nworker_processes 2;\npid {folder}/nginx.pid;\n"
                f"error_log {folder}/logs/error.log;\nevents {{ worker_connections 1024; }}\n"
                "http {\n"
                f"  access_log {folder}/logs/access.log;\n"
                f"  client_body_temp_path {folder}/body;\n"
                f"  proxy_temp_path {folder}/proxy;\n"
                f"  fastcgi_temp_path {folder}/fastcgi;\n"
                f"  uwsgi_temp_path {folder}/uwsgi;\n"
                f"  scgi_temp_path {folder}/scgi;\n"
                f"  include {folder}/site.conf;\n"
                "}\n")
        self.config = os.path.join(folder, "nginx.conf")
        with open(self.config, "w") as file:
            file.write(main)
        self.process = subprocess.Popen(
            ["nginx", "-p", folder, "-c", self.config, "-e", f"{folder}/logs/error.log"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        wait_for(lambda: answers(listen) or self.process.poll() is not None,
                 "nginx to listen")
        if self.process.poll() is not None:
            raise AssertionError(f"nginx ended: {self.process.stderr.read()} "
                                 f"{self.log('error.log')}")

    def log(self, name):
        path = os.path.join(self.folder, "logs", name)
        if not os.path.exists(path):
            return ""
        with open(path) as file:
            return file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def remove(path):
    shutil.rmtree(path, ignore_errors=True)
