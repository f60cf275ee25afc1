#!/usr/bin/env python3
"""The scaled-out release service end to end: a throwaway PostgreSQL
cluster, two replicas and nginx (service/deploy/) on loopback, nginx on the
demo product's port. The built demo installer installs through nginx (the
package from nginx's static files, the version reply from a replica); a
run whose package was removed from the store fails, its log is uploaded
through nginx, and both replicas list it. A dashboard session made through
nginx works on both replicas until it is signed out.

Run through CTest (tests/e2e/harness.py's world: a fresh home, the demo
port taken in turn with the other users of it).
"""

import http.client
import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import service_world  # noqa: E402
from service_world import TOKEN, wait_for  # noqa: E402

PROGRAM = os.environ.get("RELEASE_SERVICE", "")
TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                        "service", "deploy", "release-service.conf")
SOURCE_ROOT = os.path.dirname(TEMPLATE)


class ScaleTest(unittest.TestCase):
    def setUp(self):
        self.world = harness.World()
        self.addCleanup(self.world.close)
        self.cluster = service_world.PostgresCluster()
        self.addCleanup(self.cluster.stop)
        self.database = self.cluster.url()
        self.store = os.path.join(self.world.root, "store")
        self.token_file = os.path.join(self.world.root, "token")
        with open(self.token_file, "w") as file:
            file.write(TOKEN + "\n")

    def add(self, version):
        folder = os.path.join(harness.setting("INSTALLER_E2E_PACKAGES"), str(version))
        result = self.world.run([PROGRAM, "add", "--database", self.database,
                                 "--store", self.store, "--topic", harness.TOPIC,
                                 folder])
        self.assertEqual(result.returncode, 0, result.stderr)

    def replica(self):
        replica = service_world.Replica(PROGRAM, self.database, self.store,
                                        self.token_file,
                                        ["--trusted-proxy", "127.0.0.1"])
        self.addCleanup(replica.stop)
        return replica

    def offered_version(self, port):
        url = (f"http://127.0.0.1:{port}/query.php?get_package_version=1"
               f"&topic_name={harness.TOPIC}")
        with urllib.request.urlopen(url, timeout=30) as reply:
            for line in reply.read().decode().splitlines():
                if line.startswith("package_version="):
                    return line.split("=", 1)[1]
        return None

    def run_installer(self, *arguments):
        self.world.start_installer("-silent", "-nolaunch", *arguments)
        code = self.world.wait_installer()
        return code, self.world.installer.stderr.read().decode(errors="replace")

    def test_install_and_failure_through_nginx(self):
        self.add(1)
        replicas = [self.replica(), self.replica()]
        nginx = service_world.Nginx(os.path.join(self.world.root, "nginx"), TEMPLATE,
                                    self.world.port, self.store,
                                    [replica.port for replica in replicas])
        self.addCleanup(nginx.stop)

        code, output = self.run_installer()
        self.assertEqual(code, 0, output)
        with open(os.path.join(self.world.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), "1")
        # The package came from nginx's static files, not from a replica.
        access = nginx.log("access.log")
        self.assertIn(f"GET /packages/{harness.TOPIC}/1/Lumenfield-1.zip", access)
        for replica in replicas:
            self.assertNotIn("/packages/", replica.text())

        # Version 2 is published, but its package is gone from the store.
        self.add(2)
        os.remove(os.path.join(self.store, harness.TOPIC, "2", "Lumenfield-2.zip"))
        # Each replica refreshes its releases on its own clock: the run may
        # ask either, so both must offer version 2 first.
        for replica in replicas:
            wait_for(lambda: self.offered_version(replica.port) == "2",
                     "version 2 to be offered by each replica")
        code, output = self.run_installer("-update")
        self.assertEqual(code, 1, output)

        def listed(replica):
            failures = json.loads(replica.get("/admin/api/failures"))
            return [upload for upload in failures["uploads"]
                    if upload["product"] == harness.TOPIC and upload["version"] == "2"]

        for replica in replicas:
            uploads = wait_for(lambda: listed(replica), "the upload on each replica")
            self.assertEqual(len(uploads), 1)
            self.assertEqual(uploads[0]["network"], "127.0.0.0/24")
            self.assertIn("HTTP status N", uploads[0]["signature"])
        self.assertIn("POST /query.php?upload_metrics=1", nginx.log("access.log"))

        # A session made through nginx opens the dashboard on each replica;
        # signed out through nginx, it opens it on none.
        cookie = self.sign_in(self.world.port)
        for replica in replicas:
            self.assertEqual(self.dashboard_status(replica.port, cookie), 200)
        self.assertEqual(self.admin_request(self.world.port, "POST", "/admin/logout",
                                            cookie).status, 303)
        for replica in replicas:
            self.assertEqual(self.dashboard_status(replica.port, cookie), 303)
        for replica in replicas:
            self.assertEqual(replica.stop(), 0, replica.text())

    @staticmethod
    def admin_request(port, method, path, cookie="", body=b""):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        headers = {"Content-Type": "application/x-www-form-urlencoded"}
        if cookie:
            headers["Cookie"] = cookie
        connection.request(method, path, body, headers)
        reply = connection.getresponse()
        reply.read()
        connection.close()
        return reply

    def sign_in(self, port):
        reply = self.admin_request(port, "POST", "/admin/login",
                                   body=f"token={TOKEN}".encode())
        self.assertEqual(reply.status, 303)
        return reply.getheader("Set-Cookie").split(";")[0]

    def dashboard_status(self, port, cookie):
        return self.admin_request(port, "GET", "/admin/", cookie).status


if __name__ == "__main__":
    unittest.main()
