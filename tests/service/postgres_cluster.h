// A throwaway PostgreSQL cluster for one test suite: initdb into a fresh
// temporary folder, the server on a free loopback port (no Unix socket
// outside the folder), stopped and removed by the destructor. Run as the
// "postgres" system user when the tests run as root, since the server
// refuses to run as root.
#ifndef TESTS_SERVICE_POSTGRES_CLUSTER_H_
#define TESTS_SERVICE_POSTGRES_CLUSTER_H_

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/common/temp_folder.h"

class PostgresCluster {
 public:
  PostgresCluster() {
    bin_ = FindBinFolder();
    if (bin_.empty()) {
      error_ = "no PostgreSQL server programs in /usr/lib/postgresql/*/bin";
      return;
    }
    data_ = folder_.Join("data");
    if (geteuid() == 0) {
      const passwd* user = getpwnam("postgres");
      if (user == nullptr) {
        error_ = "no postgres system user";
        return;
      }
      if (chown(folder_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = "cannot hand the folder to postgres";
        return;
      }
      as_user_ = "runuser -u postgres -- ";
    }
    port_ = FreePort();
    if (!Shell(bin_ + "/initdb -D " + data_ +
               " -E UTF8 --locale=C -A trust -U postgres >" +
               folder_.Join("initdb.log") + " 2>&1")) {
      error_ = "initdb failed: " + ReadFile(folder_.Join("initdb.log"));
      return;
    }
    const std::string options = "-p " + std::to_string(port_) + " -k " +
                                folder_.path() +
                                " -c listen_addresses=127.0.0.1 -c fsync=off";
    started_ =
        Shell(bin_ + "/pg_ctl -D " + data_ + " -o '" + options + "' -l " +
              folder_.Join("server.log") + " -w -t 60 start >/dev/null 2>&1");
    if (!started_)
      error_ = "pg_ctl start failed: " + ReadFile(folder_.Join("server.log"));
  }
  ~PostgresCluster() {
    if (started_)
      Shell(bin_ + "/pg_ctl -D " + data_ + " -m fast -w stop >/dev/null 2>&1");
  }
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Stops and starts the server again, as an operator's restart would;
  // every open connection breaks.
  bool Restart() {
    return Shell(bin_ + "/pg_ctl -D " + data_ + " -m fast -w -t 60 restart" +
                 " >/dev/null 2>&1");
  }
  bool ok() const { return started_; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  // A fresh database of the cluster, named `name`.
  std::string CreateDatabase(const std::string& name) {
    Shell(bin_ + "/psql -q -h 127.0.0.1 -p " + std::to_string(port_) +
          " -U postgres -c 'CREATE DATABASE " + name + "' >/dev/null 2>&1");
    return Url(name);
  }
  // Runs `sql` in `database` with psql; true when it succeeded.
  bool Execute(const std::string& database, const std::string& sql) const {
    return Shell(bin_ + "/psql -q -h 127.0.0.1 -p " + std::to_string(port_) +
                 " -U postgres -d " + database + " -c \"" + sql +
                 "\" >/dev/null 2>&1");
  }
  std::string Url(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(port_) + "/" +
           database;
  }

 private:
  static std::string FindBinFolder() {
    glob_t found{};
    std::string bin;
    if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0 &&
        found.gl_pathc > 0) {
      bin = found.gl_pathv[found.gl_pathc - 1];
      bin = bin.substr(0, bin.size() - 7);
    }
    globfree(&found);
    return bin;
  }
  static int FreePort() {
    const int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port = ntohs(address.sin_port);
    }
    close(sock);
    return port;
  }
  bool Shell(const std::string& command) const {
    return std::system((as_user_ + command).c_str()) == 0;
  }

  TempFolder folder_;
  std::string bin_;
  std::string data_;
  std::string as_user_;
  std::string error_;
  int port_ = 0;
  bool started_ = false;
};

#endif  // TESTS_SERVICE_POSTGRES_CLUSTER_H_
