"""The world one end-to-end test runs in: a fresh home, an X server of its
own, the development web service with the demo packages, and the built
installer run as a user would run it. Everything started here is stopped by
close(), also when a test fails half-way.

Waits poll with a bounded deadline; the deadline only guards against a hang
and is never what a test asserts.
"""

import fcntl
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import urllib.request

TOPIC = "P_Quillon_01"
CORE = "C_Quillon_01"
APP = "lumenfield"
WAIT_SECONDS = 60


class HarnessError(AssertionError):
    pass


def setting(name):
    value = os.environ.get(name)
    if not value:
        raise HarnessError(f"{name} is not set; run the tests through CTest")
    return value


def port_lock_path(port):
    return os.path.join(tempfile.gettempdir(), f"installer-port-{port}.lock")


def try_lock(file):
    try:
        fcntl.flock(file, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def mount_tmpfs(test, path, options):
    """A small file system at `path` (made when missing) for the rest of
    `test`; mounting needs root, and the test is skipped without it."""
    if os.geteuid() != 0:
        test.skipTest("mounting a small file system needs root")
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path],
                            capture_output=True, text=True)
    if result.returncode != 0:
        test.skipTest("cannot mount tmpfs here: " + result.stderr)
    test.addCleanup(subprocess.run, ["umount", "-l", path], capture_output=True)


def fill(folder):
    """Takes every free byte of the file system of `folder` (in a file
    "filler")."""
    descriptor = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
    try:
        while True:
            os.write(descriptor, b"\0" * 4096)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def wait_for(predicate, what, timeout=WAIT_SECONDS, describe=None):
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result:
            return result
        if time.monotonic() > deadline:
            state = "\n" + describe() if describe else ""
            raise HarnessError(f"gave up waiting for {what}{state}")
        time.sleep(0.05)


class World:
    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="installer-e2e-")
        self.home = os.path.join(self.root, "home")
        self.packages = os.path.join(self.root, "packages")
        self.uploads = os.path.join(self.root, "uploads")
        for folder in (self.home, self.packages, self.uploads):
            os.makedirs(folder)
        self.data = os.path.join(self.home, ".local", "share")
        # A desktop user's home has its Desktop folder; the installer puts
        # an entry there but, as on any system, does not create the folder.
        os.makedirs(os.path.join(self.home, "Desktop"))
        self.port = int(setting("INSTALLER_E2E_PORT"))
        # The product's host has a fixed port, and the web service shares
        # a busy port rather than refusing it, so every user of the port on
        # this machine (other test runs, ./demo.sh) takes turns.
        self._port_lock = open(port_lock_path(self.port), "w")
        wait_for(lambda: try_lock(self._port_lock), f"port {self.port} to be free",
                 timeout=600)
        self.display = None
        self.xvfb = None
        self.server = None
        self.server_lines = []
        self.installer = None
        self._started = []
        self._lock = threading.Lock()

    # -- paths of the installation -------------------------------------
    @property
    def topic_dir(self):
        return os.path.join(self.data, "Tarnwick", TOPIC)

    @property
    def core_dir(self):
        return os.path.join(self.topic_dir, "Cores", CORE)

    @property
    def log_path(self):
        return os.path.join(self.data, "Tarnwick", "InstallLog.txt")

    @property
    def launch_record(self):
        return os.path.join(self.data, "Lumenfield", "launched.txt")

    @property
    def menu_dir(self):
        return os.path.join(self.data, "applications", "Lumenfield")

    @property
    def desktop_dir(self):
        return os.path.join(self.home, "Desktop")

    @property
    def registry_key(self):
        return os.path.join(self.data, "registry", "HKEY_CURRENT_USER", "SOFTWARE",
                            "Microsoft", "Windows", "CurrentVersion", "Uninstall", TOPIC)

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "DBUS_", "WAYLAND_"))}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "DISPLAY": self.display or "",
            # The launched application records its start and ends at once.
            "LUMENFIELD_SHOW_SECONDS": "0",
            # Transfers retry after 20, 40, 80... ms instead of 1, 2, 4... s.
            "INSTALLER_RETRY_BASE_MS": "20",
        })
        return env

    # -- X server ------------------------------------------------------
    def start_display(self, screen="1024x768x24", dpi=None):
        """An X server of the world's own with one screen of `screen`;
        with `dpi`, its physical size is that many dots per inch."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            # Without -noreset the server resets whenever its last client
            # leaves, and a program connecting just then (SDL probes, leaves
            # and comes back) finds no display.
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", screen, *(["-dpi", str(dpi)] if dpi else [])],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                piece = os.read(read_end, 16)
                if not piece:
                    break
                number += piece
            if time.monotonic() > deadline or self.xvfb.poll() is not None:
                break
        os.close(read_end)
        if not number.strip():
            raise HarnessError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def wait(self, predicate, what):
        """wait_for that tells, when it gives up, what the world looked like."""
        return wait_for(predicate, what, describe=self.describe)

    def describe(self):
        names = []
        listed = subprocess.run(["xdotool", "search", "--name", "."],
                                env={**os.environ, "DISPLAY": self.display or ""},
                                capture_output=True, text=True).stdout.split()
        for window in listed:
            names.append(subprocess.run(
                ["xdotool", "getwindowname", window],
                env={**os.environ, "DISPLAY": self.display or ""},
                capture_output=True, text=True).stdout.strip())
        installer = "not started"
        if self.installer is not None:
            code = self.installer.poll()
            installer = "running" if code is None else f"ended with {code}"
        return (f"installer: {installer}\nwindows: {names}\n"
                f"web service: {self.requests()}\nlog tail: {self.log()[-800:]}")

    def windows(self, title):
        """Ids of the visible windows whose title is exactly `title`."""
        # xdotool takes a regular expression; titles such as "Are you sure?"
        # hold its special characters.
        pattern = "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in title)
        result = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", f"^{pattern}$"],
            env={**os.environ, "DISPLAY": self.display}, capture_output=True, text=True)
        return result.stdout.split()

    def press(self, title, key):
        """Gives the window `title` the focus and presses `key` in it."""
        window = self.wait(lambda: self.windows(title), f'window "{title}"')[0]
        # Two commands: chained after windowfocus, "key" would send a
        # synthetic event to that window instead of typing on the keyboard.
        for command in (["windowfocus", "--sync", window], ["key", key]):
            subprocess.run(["xdotool", *command],
                           env={**os.environ, "DISPLAY": self.display}, check=True,
                           capture_output=True)

    def screenshot(self, path):
        xwd = subprocess.run(["xwd", "-root", "-silent", "-display", self.display],
                             capture_output=True, check=True).stdout
        subprocess.run(["convert", "xwd:-", path], input=xwd, check=True)

    # -- web service ---------------------------------------------------
    def publish(self, version, corrupt=False):
        """Puts the built package of `version` where the web service finds it."""
        source = os.path.join(setting("INSTALLER_E2E_PACKAGES"), str(version))
        target = os.path.join(self.packages, TOPIC, str(version))
        shutil.copytree(source, target)
        if corrupt:
            # Flip bytes in the middle of the program's compressed data: the
            # archive still opens, its check sum no longer matches.
            zip_name = [name for name in os.listdir(target) if name.endswith(".zip")][0]
            zip_path = os.path.join(target, zip_name)
            with open(zip_path, "r+b") as file:
                file.seek(os.path.getsize(zip_path) // 3)
                chunk = bytearray(file.read(64))
                file.seek(-len(chunk), os.SEEK_CUR)
                file.write(bytes(b ^ 0x5A for b in chunk))

    def remove_index(self, version):
        """Takes the signed item index of `version` off the web service, so
        an update takes the whole package without fetching anything first."""
        target = os.path.join(self.packages, TOPIC, str(version))
        for name in os.listdir(target):
            if name.endswith((".index", ".index.minisig")):
                os.remove(os.path.join(target, name))

    def start_server(self, *switches):
        command = [setting("INSTALLER_E2E_DEVSERVER"), "--port", str(self.port),
                   "--packages", self.packages, "--uploads", self.uploads]
        for switch in switches:
            command += ["--fault", switch]
        self.server = subprocess.Popen(command, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
        first = self.server.stdout.readline().strip()
        if not first.isdigit():
            raise HarnessError(f"the web service did not start: {first!r} "
                               f"(is port {self.port} taken?)")
        threading.Thread(target=self._read_server, daemon=True).start()

    def _read_server(self):
        for line in self.server.stdout:
            with self._lock:
                self.server_lines.append(line.rstrip("\n"))

    def requests(self):
        with self._lock:
            return list(self.server_lines)

    def set_faults(self, switch):
        url = f"http://127.0.0.1:{self.port}/control?fault={switch}"
        urllib.request.urlopen(urllib.request.Request(url, method="POST"), timeout=10).read()

    def uploads_text(self):
        texts = []
        for folder, _, files in os.walk(self.uploads):
            for name in files:
                with open(os.path.join(folder, name), errors="replace") as file:
                    texts.append(file.read())
        return texts

    # -- the programs under test ---------------------------------------
    def start_installer(self, *arguments, env=None):
        """Starts the installer with `arguments` (and `env` added to the
        world's environment)."""
        self.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), *arguments], cwd=self.home,
            env={**self.environment(), **(env or {})}, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE)
        return self.installer

    def wait_installer(self):
        """Waits for the installer and for everything its run left running
        (the application it launched), so that nothing writes into the home
        once the test goes on to read or empty it."""
        self.wait(lambda: self.installer.poll() is not None, "the installer to end")
        self.settle()
        return self.installer.returncode

    def settle(self):
        """Waits until no process of an earlier run is left in this world.
        A process the test started itself and that still runs is the
        test's to wait for, and does not count. The installer reports a
        launch only once the program has been executed, so a run that has
        ended has no launch still on its way."""
        self.wait(lambda: not self.lingering(), "every process of the earlier runs to end")

    def lingering(self):
        ours = {process.pid for process in (self.installer, *self._started)
                if process is not None and process.poll() is None}
        return [(pid, exe) for pid, exe in self.processes_inside() if pid not in ours]

    def start(self, command, cwd=None, env=None):
        """Starts `command` in this world (in the home, or `cwd`, with
        `env` added to the world's environment); close() ends it if it
        lingers."""
        output = open(os.path.join(self.root, f"output-{len(self._started)}.txt"), "w")
        process = subprocess.Popen(command, cwd=cwd or self.home,
                                   env={**self.environment(), **(env or {})},
                                   stdout=output, stderr=subprocess.STDOUT)
        output.close()
        process.output_path = output.name
        self._started.append(process)
        return process

    def run(self, command):
        return subprocess.run(command, cwd=self.home, env=self.environment(),
                              capture_output=True, text=True, timeout=WAIT_SECONDS)

    def log(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def launches(self):
        if not os.path.exists(self.launch_record):
            return []
        with open(self.launch_record) as file:
            return file.read().splitlines()

    def processes_inside(self):
        """Processes started from inside this world (its home or its
        temporary folder), other than the X server and the web service."""
        found = []
        ours = {p.pid for p in (self.xvfb, self.server) if p is not None}
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in ours:
                continue
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:
                continue
            if self.installer and int(entry) == self.installer.pid:
                found.append((int(entry), exe))
            elif exe.startswith(self.root) or cwd.startswith(self.root):
                found.append((int(entry), exe))
        return found

    def tree(self):
        """Every path below the home, relative to it."""
        paths = set()
        for folder, folders, files in os.walk(self.home):
            for name in folders + files:
                paths.add(os.path.relpath(os.path.join(folder, name), self.home))
        return paths

    def close(self):
        for pid, _ in self.processes_inside():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for process in (self.installer, *self._started, self.server, self.xvfb):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.server is not None and self.server.stdout:
            self.server.stdout.close()
        if self.installer is not None and self.installer.stderr:
            self.installer.stderr.close()
        shutil.rmtree(self.root, ignore_errors=True)
        self._port_lock.close()
