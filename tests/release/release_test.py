#!/usr/bin/env python3
"""The installer a publisher ships (tools/release/build.sh) on its users'
systems: minimal Debian 11, 12 and 13 made with debootstrap (kept in the
build folder between runs) with nothing added. In each, the one shipped demo
installer installs and then updates, -silent, against the development web
service on the host's loopback, and the uninstaller it carried removes what
was installed; in Debian 12 it also says which X client library it lacks
and that the system has no certificate authorities. In a Debian 12 system
with only the X11 client libraries and one font package added, the window
shows on an X server of the host and looks as the normal build's does.
A publisher's own product is made there with the shipped `publish` alone
(keygen, installer, package) and installed, windowed, in the same way.
The shipped file itself is checked for its size and OpenSSL's module
folders, and the release scripts for the mirror they use. The world (home,
web service, X server) comes from the end-to-end harness; its folder is
bound into the system at the same path, so the checks read it from here.

Needs root (debootstrap, chroot). Run through CTest (which sets
INSTALLER_E2E_* and INSTALLER_RELEASE_*), one test per CTest entry:
    release_test.py ReleaseTest.test_bookworm
"""

import http.server
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import branded_product as acme  # noqa: E402
from harness import TOPIC, WAIT_SECONDS, World, setting  # noqa: E402

RELEASE_TOOLS = os.path.join(HERE, "..", "..", "tools", "release")
CHROOT_SH = os.path.join(RELEASE_TOOLS, "chroot.sh")
# The goal for the file a user downloads.
MOST_SHIPPED_BYTES = 16_000_000
# Making a system fetches a few hundred packages from the registry.
MAKE_SECONDS = 1200
# What a desktop has that the window needs, and nothing more.
WINDOW_PACKAGES = ("libx11-6", "libxext6", "libxcursor1", "libxi6", "libxrandr2",
                   "libxss1", "libxkbcommon0", "fonts-dejavu-core")
TITLE = "Lumenfield Installer"
# The window's pixels on the X server's 1024x768 screen, centred.
WINDOW = (312, 209, 712, 559)
NO_CERTIFICATE_AUTHORITIES = (
    "could not be reached: this system has no certificate authorities to "
    "check its TLS certificate against (the installer looked in "
    "/etc/ssl/certs/ca-certificates.crt, ")
INSTALL_CA_PACKAGE = ("Install the system's CA certificates package "
                      "(ca-certificates on Debian and Ubuntu) and try again.")


def system_dir(suite, flavour="minimal"):
    return os.path.join(setting("INSTALLER_RELEASE_WORK"), f"{suite}-{flavour}")


def make_system(suite, flavour="minimal", packages=()):
    root = system_dir(suite, flavour)
    subprocess.run(["bash", "-c", 'source "$0" && make_chroot "$@"', CHROOT_SH,
                    suite, root, *packages], check=True, timeout=MAKE_SECONDS)
    return root


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("making and entering the systems needs root")
        self.world = World()
        self.addCleanup(self.world.close)
        # The program a user downloads, put where the user keeps it.
        self.installer = os.path.join(self.world.home, "lumenfield-installer")
        shutil.copy2(setting("INSTALLER_RELEASE_INSTALLER"), self.installer)

    def chroot_call(self, root, command):
        """The command line and environment that run `command` inside the
        system at `root`, in this world's home, bound at the same path."""
        env = self.world.environment()
        env["RELEASE_BINDS"] = f"{self.world.root}:{self.world.root}"
        env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        return ["bash", "-c", 'source "$0" && in_chroot "$@"', CHROOT_SH, root,
                *command], env

    def run_in(self, root, *command, stdin=None, display=None):
        """Runs `command` there to its end, as a user would in a terminal
        with no display (or with `display` named, which need not exist),
        `stdin` typed in."""
        argv, env = self.chroot_call(root, command)
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        return subprocess.run(argv, env=env, input=stdin, capture_output=True,
                              text=True, timeout=WAIT_SECONDS)

    def start_in(self, root, *command):
        """Starts `command` there on this world's display, in a process
        group of its own that stop() (or the cleanup) ends with its chroot."""
        argv, env = self.chroot_call(root, command)
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=WAIT_SECONDS)

    def window_pixels(self, name, title=TITLE, place=WINDOW):
        """The window's area of the screen, as raw RGB bytes, once the
        window shows; the web service holds the version query meanwhile, so
        the first status stays."""
        self.world.wait(lambda: self.world.windows(title), "the window")
        path = os.path.join(self.world.root, f"{name}.png")
        left, top, right, bottom = place
        crop = f"{right - left}x{bottom - top}+{left}+{top}"

        def shot():
            self.world.screenshot(path)
            return subprocess.run(["convert", path, "-crop", crop, "rgb:-"],
                                  capture_output=True, check=True).stdout
        # The status line is drawn a few frames after the window shows: the
        # window is taken once two looks in a row see the same pixels.
        last = [shot()]

        def settled():
            now = shot()
            same = now == last[0]
            last[0] = now
            return same
        self.world.wait(settled, "the window's pixels to settle")
        return last[0]

    def installed_version(self):
        path = os.path.join(self.world.topic_dir, "version.txt")
        if not os.path.exists(path):
            return None
        with open(path) as file:
            return file.read()

    def start_tls_server(self):
        """An https server on the host's loopback: a minimal system has
        nothing to check its certificate against. Returns its port."""
        key = os.path.join(self.world.root, "tls.key")
        certificate = os.path.join(self.world.root, "tls.crt")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-subj", "/CN=127.0.0.1", "-days", "2", "-keyout", key,
                        "-out", certificate], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        server = http.server.HTTPServer(("127.0.0.1", 0),
                                        http.server.BaseHTTPRequestHandler)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return server.server_address[1]

    def first_install(self, root, extra_checks):
        """Installs version 1. With `extra_checks`, first as a user with a
        display but without the X client libraries, from a package offered
        over https: the installer names the library it lacks, runs without
        a window, and says the system has no certificate authorities."""
        world = self.world
        if extra_checks:
            port = self.start_tls_server()
            world.set_faults(f"url=https://127.0.0.1:{port}/packages/{TOPIC}/1/"
                             "Lumenfield-1.zip")
            refused = self.run_in(root, self.installer, "-nolaunch", display=":99")
            self.assertEqual(refused.returncode, 1, refused.stderr)
            self.assertIn("The display cannot be opened (x11 not available: the X "
                          "client library libX11.so.6 (", refused.stderr)
            self.assertIn(NO_CERTIFICATE_AUTHORITIES, refused.stderr)
            self.assertIn(INSTALL_CA_PACKAGE, refused.stderr)
            world.set_faults("none")
        return self.run_in(root, self.installer, "-silent", "-nolaunch")

    def install_update_and_remove(self, suite, extra_checks=False):
        root = make_system(suite)
        world = self.world
        world.publish(1)
        world.start_server()

        installed = self.first_install(root, extra_checks)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn("Installation complete!", installed.stderr)
        self.assertEqual(self.installed_version(), "1")
        self.assertIn("Package verified: signed by the publisher's key", world.log())
        # A minimal system has no CA bundle: plain HTTP works, and the log
        # says at once why a secure transfer could not.
        self.assertIn("No certificate authorities were found on this system", world.log())

        world.publish(2)
        updated = self.run_in(root, self.installer, "-update", "-silent", "-nolaunch")
        self.assertEqual(updated.returncode, 0, updated.stderr)
        self.assertEqual(self.installed_version(), "2")
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            self.assertEqual(file.read(), "Lumenfield 2\n")

        removed = self.run_in(root, os.path.join(world.topic_dir, "Uninstaller.exe"),
                              "--yes")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(os.path.exists(world.core_dir))
        self.assertIsNone(self.installed_version())
        self.assertFalse(os.path.exists(world.registry_key))

    def test_window_bookworm(self):
        root = make_system("bookworm", "window", WINDOW_PACKAGES)
        world = self.world
        world.start_display()
        world.publish(1)
        world.start_server("delay=20000")

        shipped = self.start_in(root, self.installer, "-nolaunch")
        shipped_pixels = self.window_pixels("shipped")
        self.stop(shipped)
        world.wait(lambda: not world.windows(TITLE), "the window to close")

        # The normal build, drawing with the face the shipped one found there
        # (fonts-dejavu-core's sans face; fontconfig has no other to offer).
        faces = os.path.join(world.root, "faces")
        os.makedirs(faces)
        os.symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                   os.path.join(faces, "DejaVuSans.ttf"))
        config = os.path.join(world.root, "one-face.conf")
        with open(config, "w") as file:
            file.write(f"<fontconfig><dir>{faces}</dir></fontconfig>\n")
        os.environ["FONTCONFIG_FILE"] = config
        self.addCleanup(os.environ.pop, "FONTCONFIG_FILE", None)
        world.start_installer("-nolaunch")
        normal_pixels = self.window_pixels("normal")

        self.assertEqual(len(shipped_pixels), len(normal_pixels))
        pixels = len(normal_pixels) // 3
        differing = sum(1 for i in range(0, len(normal_pixels), 3)
                        if shipped_pixels[i:i + 3] != normal_pixels[i:i + 3])
        # Same face, same drawing: the same pixels, status line included.
        self.assertEqual(differing, 0,
                         f"{differing} of {pixels} pixels differ; see "
                         f"{world.root}/shipped.png and normal.png")

    def test_bullseye(self):  # Debian 11: the oldest C library (2.31)
        self.install_update_and_remove("bullseye")

    def test_bookworm(self):
        self.install_update_and_remove("bookworm", extra_checks=True)

    def test_branded_bookworm(self):
        """A publisher's own product, made with the shipped files alone in a
        fresh Debian 12 system, installed from the one it writes."""
        minimal = make_system("bookworm")
        window = make_system("bookworm", "window", WINDOW_PACKAGES)
        world = self.world
        # What the publisher downloaded, side by side: `publish` brands the
        # installer beside it.
        tools = os.path.join(world.root, "publisher")
        os.makedirs(tools)
        publish = os.path.join(tools, "publish")
        shutil.copy2(setting("INSTALLER_RELEASE_PUBLISH"), publish)
        shutil.copy2(self.installer, tools)
        product = acme.BrandedProduct(os.path.join(world.root, "acme"), world.port)
        installer = os.path.join(world.root, "acme-installer")
        other_keys = os.path.join(world.root, "other-keys")
        other_packages = os.path.join(world.root, "other-packages")
        for argv, stdin in (
                product.keygen(publish),
                product.installer(publish, installer, None),
                product.package(publish, 1, world.packages),
                product.keygen(publish, other_keys, password=False),
                product.package(publish, 2, other_packages, other_keys)):
            done = self.run_in(minimal, *argv, stdin=stdin)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        world.start_display()
        world.start_server("delay=20000")
        shown = self.start_in(window, installer, "-nolaunch")
        left, top = (1024 - acme.WIDTH) // 2, (768 - acme.HEIGHT) // 2
        pixels = self.window_pixels("branded", acme.TITLE,
                                    (left, top, left + acme.WIDTH, top + acme.HEIGHT))
        for what, (place, colour) in acme.expected_window_pixels().items():
            self.assertEqual(acme.window_pixel(pixels, acme.WIDTH, *place), colour,
                             f"{what} at {place}; see {world.root}/branded.png")
        self.stop(shown)
        world.wait(lambda: not world.windows(acme.TITLE), "the window to close")

        world.set_faults("none")
        installed = self.run_in(window, installer, "-silent", "-nolaunch")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        maker = os.path.join(world.data, acme.MAKER)
        topic = os.path.join(maker, acme.TOPIC)
        self.assertTrue(acme.is_executable(os.path.join(topic, "Cores", acme.CORE,
                                                        acme.APP)))
        with open(os.path.join(maker, "InstallLog.txt")) as file:
            self.assertIn("Package verified: signed by the publisher's key", file.read())
        self.assertFalse(os.path.exists(os.path.join(world.data, "Tarnwick")))

        # Version 2 comes signed with another key: refused, 1 stays.
        shutil.copytree(os.path.join(other_packages, acme.TOPIC, "2"),
                        os.path.join(world.packages, acme.TOPIC, "2"))
        refused = self.run_in(window, installer, "-update", "-silent", "-nolaunch")
        self.assertEqual(refused.returncode, 1, refused.stderr)
        self.assertIn("could not be verified as coming from Acme Inc. Nothing was "
                      "changed.", refused.stderr)
        with open(os.path.join(topic, "version.txt")) as file:
            self.assertEqual(file.read(), "1")

        removed = self.run_in(window, os.path.join(topic, "Uninstaller.exe"), "--yes")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(os.path.exists(maker), world.tree())

    def test_trixie(self):
        self.install_update_and_remove("trixie")


class ShippedFileTest(unittest.TestCase):
    """The shipped files and the scripts that make them, read as they are."""

    def test_shipped_file(self):
        dist = os.path.dirname(setting("INSTALLER_RELEASE_INSTALLER"))
        size = os.path.getsize(os.path.join(dist, "lumenfield-installer"))
        self.assertLess(size, MOST_SHIPPED_BYTES)
        with open(os.path.join(dist, "SHA256SUMS")) as file:
            self.assertEqual(sorted(line.split()[1] for line in file),
                             ["lumenfield-installer", "publish"])
        for name in ("lumenfield-installer", "publish"):
            with open(os.path.join(dist, name), "rb") as file:
                data = file.read()
            # OpenSSL's module and engine folders: nowhere anything can be
            # made, never the build's dependency prefix.
            self.assertNotIn(b"/out/deps", data, name)
            places = re.findall(rb'(?:MODULESDIR|ENGINESDIR): "([^"]*)"', data)
            for place in places:
                self.assertTrue(place.startswith(b"/dev/null/"), (name, place))

    def test_mirror(self):
        """The mirror is this machine's: read from its apt sources, in
        either of their forms, and named in no release script."""
        scripts = sorted(os.listdir(RELEASE_TOOLS))
        for name in scripts:
            with open(os.path.join(RELEASE_TOOLS, name)) as file:
                self.assertNotIn("debian.org", file.read(), name)
        folder = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                              f"release-mirror-{os.getpid()}")
        self.addCleanup(shutil.rmtree, folder, True)
        deb822 = os.path.join(folder, "deb822")
        one_line = os.path.join(folder, "one-line")
        os.makedirs(os.path.join(deb822, "sources.list.d"))
        os.makedirs(os.path.join(one_line, "sources.list.d"))
        with open(os.path.join(deb822, "sources.list.d", "debian.sources"), "w") as file:
            file.write("Types: deb\n# a comment\nURIs: http://security.invalid/debian-security\n"
                       "Suites: bookworm-security\n\n"
                       "Types: deb deb-src\nURIs: http://mirror.invalid/debian/\n"
                       "Suites: bookworm bookworm-updates\nComponents: main\n")
        with open(os.path.join(one_line, "sources.list"), "w") as file:
            file.write("# deb http://commented.invalid/debian bookworm main\n"
                       "deb [signed-by=/k.gpg] http://other.invalid/debian bookworm main\n")
        for apt, mirror in ((deb822, "http://mirror.invalid/debian"),
                            (one_line, "http://other.invalid/debian")):
            found = subprocess.run(
                ["bash", "-c", 'RELEASE_MIRROR=x; source "$0"; debian_mirror "$1"',
                 CHROOT_SH, apt], capture_output=True, text=True)
            self.assertEqual(found.stdout.strip(), mirror, found.stderr)


SUITES = ("bullseye", "bookworm", "trixie")

if __name__ == "__main__":
    if sys.argv[1:] == ["make-systems"]:
        # CTest's fixture: made once before the tests, which then share the
        # web service's port only for their runs.
        for suite in SUITES:
            make_system(suite)
        make_system("bookworm", "window", WINDOW_PACKAGES)
    else:
        unittest.main()
