#!/usr/bin/env bash
# The release service under load on loopback (see README.md, "Release
# service"), side by side with nginx in the same run: nginx serves the same
# version reply as a static file and the same store. Measured with wrk:
# version queries at 16, 64 and 128 connections, package HEAD and GET at
# 64 (HEAD with ab: wrk waits for a body after HEAD); then, with 70 slow clients of each kind holding connections to the
# server (a head trickled a byte every 2 s, a package read at 8 KB/s, an
# idle kept-alive connection), the time a new version query takes; then
# 1,000 concurrent uploads of 100 KB logs, counted in the database, with
# the service's peak resident memory.
#
#   bench/service_bench.sh [SECONDS]      (BUILD_DIR: default build)
#
# Run by hand, never by CI. Needs wrk, ab (apache2-utils), nginx and python3
# (Debian packages).
set -euo pipefail
[ -n "${BENCH_DEBUG:-}" ] && set -x
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SECONDS_PER_RUN=${1:-10}
program="$BUILD_DIR/service/release-service"
packages="$BUILD_DIR/products/demo/packages"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
for tool in wrk ab nginx python3; do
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
# What the slow readers read: large enough to outlast the measurement.
head -c $((64 * 1024 * 1024)) /dev/zero >"$work/store/demo/1/large.bin"

# wrk and the slow clients all come from 127.0.0.1: the cap per address is
# lifted, as it is for a proxy in front.
service_port=$(free_port)
"$program" serve --listen "127.0.0.1:$service_port" --database "$database" \
  --store "$work/store" --admin-token-file "$work/token" \
  --uploads-per-minute 1000000 --connections-per-address 100000 \
  --max-connections 4000 2>"$work/service.log" &
service_pid=$!
wait_port "$service_port"

query="/query.php?get_package_version=1&topic_name=demo&qhk=0&qhu=query&qhp=x&tz=UTC"
package="/packages/demo/1/Lumenfield-1.zip"
curl -s "http://127.0.0.1:$service_port$query" >"$work/reply.txt"
grep -q '^package_version=1$' "$work/reply.txt"

# nginx with the reply as a static file and the store below /packages/, its
# workers one per core as the service's I/O threads are.
nginx_port=$(free_port)
mkdir -p "$work/nginx/logs"
user=""
[ "$(id -u)" -eq 0 ] && user="user root root;"
cat >"$work/nginx/nginx.conf" <<CONF
$user
daemon off;
worker_processes auto;
worker_rlimit_nofile 8192;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    location = /query.php { default_type text/plain; alias $work/reply.txt; }
    location /packages/ { alias $work/store/; }
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/logs/error.log" &
nginx_pid=$!
wait_port "$nginx_port"

# The summary: requests per second, the 99th percentile latency, errors.
measure() {
  local connections=$1 url=$2 method=${3:-GET}
  if [ "$method" = HEAD ]; then
    ab -q -k -i -c "$connections" -t "$SECONDS_PER_RUN" -n 100000000 "$url" >"$work/ab.txt" 2>&1
    awk '/^Requests per second:/ {r = $4} $1 == "99%" {p = $2 "ms"}
         /^(Failed requests|Non-2xx responses):/ && $NF != 0 {e = e $0 " "}
         END {print r, p, (e == "" ? "none" : e)}' "$work/ab.txt"
    return
  fi
  wrk -t2 -c"$connections" -d"${SECONDS_PER_RUN}s" --latency "$url" >"$work/wrk.txt"
  local rate p99 errors
  rate=$(awk '/^Requests\/sec:/ {print $2}' "$work/wrk.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/wrk.txt")
  errors=$(awk '/Non-2xx|Socket errors/ {printf "%s ", $0}' "$work/wrk.txt")
  echo "$rate $p99 ${errors:-none}"
}

# Latencies from wrk as milliseconds.
ms() {
  python3 -c 'import re, sys; v, u = re.match(r"([\d.]+)(\w+)", sys.argv[1]).groups(); print(float(v) * {"us": 0.001, "ms": 1, "s": 1000}[u])' "$1"
}

rows=()
row() {
  local name=$1 connections=$2 path=$3 method=${4:-GET}
  # The two take turns, so a change of load on the machine hits both.
  read -r s_rate s_p99 s_errors < <(measure "$connections" "http://127.0.0.1:$service_port$path" "$method")
  read -r n_rate n_p99 n_errors < <(measure "$connections" "http://127.0.0.1:$nginx_port$path" "$method")
  local ratio p99_ratio
  ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$s_rate" "$n_rate")
  p99_ratio=$(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$(ms "$s_p99")" "$(ms "$n_p99")")
  rows+=("| $name, $connections connections | $s_rate | $n_rate | $ratio | $s_p99 | $n_p99 | $p99_ratio | $s_errors / $n_errors |")
}
row "version query" 16 "$query"
row "version query" 64 "$query"
row "version query" 128 "$query"
row "package HEAD" 64 "$package" HEAD
row "package GET (130 KB)" 64 "$package"

# 70 slow clients of each kind, then one new query, timed from its connect.
slow_query() {
  python3 - "$1" "$query" <<'PY'
import socket, sys, threading, time
port, query = int(sys.argv[1]), sys.argv[2]
held, stop = [], threading.Event()
def connect():
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    held.append(sock)
    return sock
# The kept-alive ones first: each is answered before the others arrive.
for _ in range(70):
    sock = connect()
    sock.sendall(b"GET " + query.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
    sock.recv(65536)
trickling = [connect() for _ in range(70)]
for sock in trickling:
    sock.sendall(b"GET " + query.encode() + b" HTTP/1.1\r\nHo")
readers = []
for _ in range(70):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
    sock.connect(("127.0.0.1", port))
    held.append(sock)
    sock.sendall(b"GET /packages/demo/1/large.bin HTTP/1.1\r\nHost: x\r\n\r\n")
    readers.append(sock)
def trickle():
    while not stop.wait(2):
        for sock in trickling:
            try:
                sock.send(b"s")
            except OSError:
                pass
def read_slowly():
    while not stop.wait(1):
        for sock in readers:
            try:
                sock.recv(8192, socket.MSG_DONTWAIT)
            except OSError:
                pass
workers = [threading.Thread(target=trickle), threading.Thread(target=read_slowly)]
for worker in workers:
    worker.start()
time.sleep(3)
start = time.monotonic()
try:
    with socket.create_connection(("127.0.0.1", port), timeout=15) as sock:
        sock.sendall(b"GET " + query.encode() + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
        answer = b""
        while b"package_version=1" not in answer:
            piece = sock.recv(65536)
            if not piece:
                break
            answer += piece
    print(f"{(time.monotonic() - start) * 1000:.1f} ms" if b"package_version=1" in answer
          else "no answer")
except OSError as error:
    print(f"no answer ({error})")
stop.set()
for worker in workers:
    worker.join()
for sock in held:
    sock.close()
PY
}
slow_service=$(slow_query "$service_port")
slow_nginx=$(slow_query "$nginx_port")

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

echo "| load | service req/s | nginx req/s | rate ratio | service p99 | nginx p99 | p99 ratio | errors (service / nginx) |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "| a new version query with 70 slow clients of each kind present | service | nginx |"
echo "|---|---|---|"
echo "| answered after | $slow_service | $slow_nginx |"
echo
echo "| uploads | accepted | failed | rows in the database | peak RSS of the service |"
echo "|---|---|---|---|---|"
echo "| 1,000 × 100 KB at once | $uploads_ok | $uploads_failed | $stored | $((peak_kb / 1024)) MB |"
