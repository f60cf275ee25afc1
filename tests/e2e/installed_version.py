"""What the end-to-end tests of updates share: reading an installer's
standard error as it comes, a snapshot of an installed folder, signing a
test's package as the publisher does, what a kill while saving leaves, and
the checks that an installed version is still whole and working after an
update went wrong."""

import hashlib
import os
import subprocess
import threading

from harness import APP, CORE, wait_for


def snapshot(folder):
    """Every entry below `folder`: its kind, mode and content digest."""
    found = {}
    for parent, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, folder)
            info = os.lstat(path)
            if os.path.islink(path):
                found[relative] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                found[relative] = ("folder", oct(info.st_mode))
            else:
                with open(path, "rb") as file:
                    digest = hashlib.sha256(file.read()).hexdigest()
                found[relative] = ("file", oct(info.st_mode), digest)
    return found


def sign_as_publisher(path, version):
    """Signs a package made by a test with the demo's build key, as the
    publisher signs the built ones; nothing for a build without a key."""
    key = os.path.join(os.path.dirname(os.environ["INSTALLER_E2E_PACKAGES"]),
                       "signing", "publisher.key")
    if not os.path.exists(key):
        return
    name = os.path.basename(path)
    subprocess.run(["minisign", "-S", "-s", key, "-m", path,
                    "-t", f"file:{name} version:{version}"],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)


def leave_interrupted_saves(world):
    """What runs killed while they saved the version file, the manifest and
    the desktop entries whole leave beside them; answers the paths."""
    paths = [os.path.join(world.topic_dir, "version.txt.Ab12Cd"),
             os.path.join(world.topic_dir, "manifest.txt.x9Y8z7"),
             os.path.join(world.menu_dir, "Lumenfield.desktop.Qw34Er"),
             os.path.join(world.desktop_dir, "Lumenfield.desktop.AAAAAA")]
    for path in paths:
        with open(path, "w") as file:
            file.write("cut short")
    return paths


class StderrReader:
    """Collects a process's standard error as it comes."""

    def __init__(self, process):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(process,),
                                        daemon=True)
        self._thread.start()

    def _read(self, process):
        for line in iter(process.stderr.readline, b""):
            with self._lock:
                self.lines.append(line.decode(errors="replace"))
        process.stderr.close()

    def text(self):
        with self._lock:
            return "".join(self.lines)


class InstalledVersionChecks:
    """For a unittest.TestCase with a `world` and a `start(*arguments)` that
    starts the installer as `world.installer` with a StderrReader."""

    def run_to_end(self, *arguments):
        """Runs the installer; answers its exit code and standard error."""
        process = self.start(*arguments)
        code = self.world.wait_installer()
        process.reader._thread.join(timeout=10)
        return code, process.reader.text()

    def install_served_version(self):
        """Installs what the web service offers, waits for the application
        it starts to end, and answers the installed state."""
        world = self.world
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors)
        wait_for(world.launches, "Lumenfield 1 to start")
        wait_for(lambda: not world.processes_inside(), "the application to end")
        return self.installed_state()

    def installed_state(self):
        world = self.world
        state = {"core": snapshot(world.core_dir)}
        for name, path in (("version", os.path.join(world.topic_dir, "version.txt")),
                           ("menu", os.path.join(world.menu_dir, "Lumenfield.desktop"))):
            with open(path, "rb") as file:
                state[name] = file.read()
        return state

    def assertNoLeftovers(self, kept_partial=None):
        """Nothing of a run is left but, when named, the partial download
        a stopped transfer keeps for the next run, with its record."""
        world = self.world
        cores = os.path.join(world.topic_dir, "Cores")
        self.assertEqual(sorted(os.listdir(cores)), [CORE])
        kept = [kept_partial, kept_partial + ".partial"] if kept_partial else []
        self.assertEqual(sorted(os.listdir(os.path.join(world.topic_dir, "Temp"))), kept)
        self.assertFalse(os.path.exists(os.path.join(world.core_dir, ".install-commit")))

    def assertVersion1Works(self, before):
        world = self.world
        self.assertEqual(self.installed_state(), before)
        started = world.run([os.path.join(world.core_dir, APP)])
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        self.assertIn("Lumenfield 1 ", world.launches()[-1])
