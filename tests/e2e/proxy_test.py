#!/usr/bin/env python3
"""Proxies named by the environment, end to end: the version query, the
package and its signature go through a real tinyproxy started on 127.0.0.1 with its own configuration,
and the proxy's log must show the request; with no_proxy naming the web
service's address it must show nothing. A proxy that fails is named with
its address (down, or asking for a user name and password, which is not
asked again), and a proxy's password never reaches the log or the log the
failed run uploads. Runs are unattended (-silent, no display).

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    proxy_test.py ProxyTest.test_the_version_query_goes_through_the_proxy
"""

import os
import shutil
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TOPIC, World, setting, wait_for  # noqa: E402
from installed_version import InstalledVersionChecks, StderrReader  # noqa: E402


def free_port():
    """A port nobody listens on now; tinyproxy cannot pick one itself."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Tinyproxy:
    def __init__(self, folder, extra=""):
        self.port = free_port()
        self.log_path = os.path.join(folder, "tinyproxy.log")
        config = os.path.join(folder, "tinyproxy.conf")
        with open(config, "w") as file:
            file.write(f"Port {self.port}\n"
                       "Listen 127.0.0.1\n"
                       "Allow 127.0.0.1\n"
                       "Timeout 60\n"
                       "MaxClients 20\n"
                       f'LogFile "{self.log_path}"\n'
                       "LogLevel Info\n"
                       "DisableViaHeader Yes\n" + extra)
        # In the foreground, so that its process id is the one to stop; its
        # working folder is outside the world, which waits for the world's
        # own processes only.
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config], cwd="/",
                                        stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for(lambda: accepts(self.port) or self.process.poll() is not None,
                 "tinyproxy to listen")
        if self.process.poll() is not None:
            raise AssertionError(f"tinyproxy ended with {self.process.returncode}: "
                                 f"{self.log()}")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def log(self):
        if not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, errors="replace") as file:
            return file.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class ProxyTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.proxy = Tinyproxy(self.world.root)
        self.addCleanup(self.proxy.stop)
        self.proxy_env = {}
        self.world.publish(1)
        self.world.start_server()
        self.retry_base_ms = "5"

    def start(self, *arguments):
        world = self.world
        env = world.environment()
        for name in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            env.pop(name, None)
            env.pop(name.upper(), None)
        env.pop("DISPLAY", None)
        env["INSTALLER_RETRY_BASE_MS"] = self.retry_base_ms
        env.update(self.proxy_env)
        world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch", *arguments],
            cwd=world.home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def query_line(self):
        return f"GET http://127.0.0.1:{self.world.port}/query.php?"

    def test_the_version_query_goes_through_the_proxy(self):
        # Upper case on purpose: libcurl by itself would not read it.
        self.proxy_env = {"HTTP_PROXY": self.proxy.url}
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertIn(self.query_line(), self.proxy.log())
        self.assertIn("get_package_version=1", self.proxy.log())
        self.assertIn(f"Using proxy {self.proxy.url} for 127.0.0.1", self.world.log())

    def test_the_package_and_its_signature_go_through_the_proxy(self):
        self.proxy_env = {"http_proxy": self.proxy.url}
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        log = self.proxy.log()
        package = f"http://127.0.0.1:{self.world.port}/packages/"
        # The size request, the body and the signature: three requests.
        self.assertIn(f"HEAD {package}", log)
        self.assertRegex(log, r"GET http://[^ ]*/packages/[^ ]*\.zip ")
        self.assertRegex(log, r"GET http://[^ ]*/packages/[^ ]*\.zip\.minisig ")
        self.assertGreaterEqual(self.world.log().count(
            f"Using proxy {self.proxy.url} for 127.0.0.1"), 3)

    def test_no_proxy_reaches_the_service_directly(self):
        self.proxy_env = {"http_proxy": self.proxy.url, "no_proxy": "127.0.0.1"}
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertNotIn("/query.php?", self.proxy.log())
        self.assertNotIn("/packages/", self.proxy.log())
        self.assertNotIn("Request (file descriptor", self.proxy.log())
        self.assertIn("Using no proxy for 127.0.0.1", self.world.log())
        self.assertNotIn("Using proxy", self.world.log())
        # The service saw the query itself.
        self.assertTrue(any("get_package_version" in line
                            for line in self.world.requests()), self.world.requests())


    def serve_package_from(self, url_start):
        """The version reply names the package at `url_start` + its path on
        the web service (another host name or scheme for the same files)."""
        path = f"/packages/{TOPIC}/1/Lumenfield-1.zip"
        self.world.set_faults(f"url={url_start}{path}")

    def test_a_proxy_password_never_reaches_the_log(self):
        world = self.world
        # The web service itself is reached directly (its queries and the
        # log upload); the package, on another name for it, through a proxy
        # setting libcurl cannot use, which its error text quotes.
        self.serve_package_from(f"http://localhost:{world.port}")
        for proxy, secret in (("http://alice:S3cretPw5@127.0.0.1:99999", "S3cretPw5"),
                              ("http://alice:pa/ssW4x@127.0.0.1:3128", "ssW4x")):
            with self.subTest(proxy):
                self.proxy_env = {"http_proxy": proxy, "no_proxy": "127.0.0.1"}
                shutil.rmtree(world.uploads)
                os.makedirs(world.uploads)
                code, errors = self.run_to_end()
                self.assertEqual(code, 1, errors[-3000:])
                log = world.log()
                self.assertIn("Unsupported proxy syntax in 'http://***@", log)
                self.assertIn("The proxy at 127.0.0.1:", errors)
                uploaded = world.uploads_text()
                self.assertTrue(uploaded)
                for text in [log, errors] + uploaded:
                    self.assertNotIn(secret, text)

    def test_a_proxy_that_is_down_is_named(self):
        port = free_port()
        self.proxy_env = {"http_proxy": f"http://127.0.0.1:{port}"}
        code, errors = self.run_to_end()
        self.assertEqual(code, 1, errors[-3000:])
        self.assertIn(f"The proxy at 127.0.0.1:{port} could not be reached: the "
                      "connection was refused.", errors)
        self.assertNotIn("The web service", errors)

    def test_a_proxy_that_asks_for_a_password_is_named(self):
        world = self.world
        folder = os.path.join(world.root, "guarded")
        os.makedirs(folder)
        guarded = Tinyproxy(folder, "BasicAuth lumen s3cret\n")
        self.addCleanup(guarded.stop)
        # The version query (a plain GET), the package's size request
        # through a tunnel (https, CONNECT) and as a plain HEAD: each asked
        # once. (url start of the package or None, proxy variables, the
        # request the proxy sees)
        service = f"127.0.0.1:{world.port}"
        cases = (("query", None, {"http_proxy": guarded.url}, f"GET http://{service}"),
                 ("tunnel", f"https://{service}", {"https_proxy": guarded.url},
                  f"CONNECT {service}"),
                 ("plain", f"http://localhost:{world.port}",
                  {"http_proxy": guarded.url, "no_proxy": "127.0.0.1"},
                  "HEAD http://localhost"))
        for name, package_at, proxy_env, request in cases:
            with self.subTest(name):
                world.set_faults("none")
                if package_at:
                    self.serve_package_from(package_at)
                self.proxy_env = proxy_env
                code, errors = self.run_to_end()
                self.assertEqual(code, 1, errors[-3000:])
                self.assertIn(f"The proxy at 127.0.0.1:{guarded.port} asks for a user "
                              "name and password", errors)
                self.assertNotIn("Trying again", errors)
                asked = [line for line in guarded.log().splitlines() if request in line]
                self.assertEqual(len(asked), 1, guarded.log()[-3000:])


if __name__ == "__main__":
    unittest.main()
