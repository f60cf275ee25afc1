#!/usr/bin/env bash
# The release service under load on loopback (see README.md, "Release
# service"): version queries per second and latency of one replica on
# SQLite against nginx serving the same reply as a static file, both with
# wrk at 64 connections; then 1,000 concurrent uploads of 100 KB logs,
# counted in the database, with the service's peak resident memory.
#
#   bench/service_bench.sh [SECONDS]      (BUILD_DIR: default build)
#
# Run by hand, never by CI. Needs wrk, nginx and python3 (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SECONDS_PER_RUN=${1:-10}
program="$BUILD_DIR/service/release-service"
packages="$BUILD_DIR/products/demo/packages"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
for tool in wrk nginx python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
  for pid in $service_pid $nginx_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  exit 1
}

database="sqlite:$work/service.db"
head -c 32 /dev/urandom | base64 >"$work/token"
"$program" add --database "$database" --store "$work/store" --topic demo \
  "$packages/1" >/dev/null

service_port=$(free_port)
"$program" serve --listen "127.0.0.1:$service_port" --database "$database" \
  --store "$work/store" --admin-token-file "$work/token" \
  --uploads-per-minute 1000000 2>"$work/service.log" &
service_pid=$!
wait_port "$service_port"

query="/query.php?get_package_version=1&topic_name=demo&qhk=0&qhu=query&qhp=x&tz=UTC"
curl -s "http://127.0.0.1:$service_port$query" >"$work/reply.txt"
grep -q '^package_version=1$' "$work/reply.txt"

# nginx with the reply as a static file, its workers one per core like the
# service's pool spreads over the cores.
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
user=""
[ "$(id -u)" -eq 0 ] && user="user root root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /query.php { default_type text/plain; alias $work/reply.txt; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
wait_port "$nginx_port"

# wrk's summary: requests per second and the 99th percentile latency.
measure() {
  wrk -t2 -c64 -d"${SECONDS_PER_RUN}s" --latency "$1" >"$work/wrk.txt"
  local rate p99
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  local errors
  errors=$(awk '/Non-2xx|Socket errors/ {print}' "$work/wrk.txt")
  echo "$rate $p99 ${errors:-none}"
}

read -r service_rate service_p99 service_errors < <(measure "http://127.0.0.1:$service_port$query")
read -r nginx_rate nginx_p99 nginx_errors < <(measure "http://127.0.0.1:$nginx_port$query")

# 1,000 uploads at once, each 100 KB of log text.
python3 - "$service_port" >"$work/uploads.txt" <<'PY'
import sys, threading, urllib.parse, urllib.request
port = int(sys.argv[1])
line = "[2026/12/13 10:41:36] ERROR: RunHeaders(): Error in retrieving headers : HTTP status 404\n"
text = (line * (100 * 1024 // len(line) + 1))[:100 * 1024]
body = urllib.parse.urlencode({"dest_pathname": "Logs/bench.txt", "data": text}).encode()
ok = []
failed = []
start = threading.Barrier(1000)
def upload():
    start.wait()
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/query.php?upload_metrics=1",
                                    body, timeout=300) as reply:
            (ok if b"upload_metrics_success=1" in reply.read() else failed).append(1)
    except Exception as error:  # noqa: BLE001 - counted, not raised
        failed.append(repr(error))
threads = [threading.Thread(target=upload) for _ in range(1000)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
print(len(ok), len(failed))
for reason in sorted(set(failed))[:5]:
    print(reason, file=sys.stderr)
PY
read -r uploads_ok uploads_failed <"$work/uploads.txt"
stored=$(python3 -c "import sqlite3, sys; print(sqlite3.connect(sys.argv[1]).execute('SELECT COUNT(*) FROM uploads').fetchone()[0])" "$work/service.db")
peak_kb=$(awk '/^VmHWM:/ {print $2}' "/proc/$service_pid/status")

echo "| measure | release-service (SQLite) | nginx, static reply |"
echo "|---|---|---|"
echo "| version queries/s, 64 connections | $service_rate | $nginx_rate |"
echo "| p99 latency | $service_p99 | $nginx_p99 |"
echo "| errors | $service_errors | $nginx_errors |"
python3 -c "import sys; print(f'| service rate / nginx rate | {float(sys.argv[1]) / float(sys.argv[2]):.2f} | |')" "$service_rate" "$nginx_rate"
echo
echo "| uploads | accepted | failed | rows in the database | peak RSS of the service |"
echo "|---|---|---|---|---|"
echo "| 1,000 × 100 KB at once | $uploads_ok | $uploads_failed | $stored | $((peak_kb / 1024)) MB |"
