# Sourced by the network benches after bench/common.sh: local servers on
# free 127.0.0.1 ports inside the scratch folder, stopped at exit.

peer_pids=()
stop_peers() {
  local pid
  # A peer ended by the signal reports 143, which must not end the bench here.
  for pid in "${peer_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}

# Builds the bench tool TARGET into BUILD and sets `tool` to it, and
# `work` to a scratch folder NAME.XXXXXX serving make_served_files' files,
# with make_certificate's certificate.
start_net_bench() {
  local build=$1 target=$2
  ensure_built "$build" "$target"
  tool=$(cd "$build" && pwd)/bench/$target
  need_tool curl curl
  make_work "$3"
  work=$(cd "$work" && pwd)
  trap stop_peers EXIT
  make_served_files
  make_certificate
}

# The files served: $work/www/f10 and f100, 10 and 100 MB of random bytes.
make_served_files() {
  mkdir -p "$work/www"
  head -c 10000000 /dev/urandom >"$work/www/f10"
  head -c 100000000 /dev/urandom >"$work/www/f100"
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Waits until the URL answers (curl "$@" URL); false after 10 s.
wait_for() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "$@" && return 0
    sleep 0.05
  done
  echo "no answer from ${*: -1}" >&2
  return 1
}

# A self-signed certificate for 127.0.0.1: $work/server.pem and .key.
make_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/server.key" -out "$work/server.pem" 2>/dev/null
}

# nginx over $work/www on $port (HTTP) and $sslport (HTTPS, make_certificate's
# certificate); the argument adds lines to its server block.
start_nginx() {
  [ -x /usr/sbin/nginx ] || { echo "nginx is missing (scripts/setup installs it)" >&2; exit 1; }
  port=$(free_port)
  sslport=$(free_port)
  cat >"$work/nginx.conf" <<CONF
daemon off; master_process off; worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  sendfile on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$port;
    listen 127.0.0.1:$sslport ssl;
    ssl_certificate $work/server.pem; ssl_certificate_key $work/server.key;
    root $work/www;
    ${1:-}
  }
}
CONF
  /usr/sbin/nginx -e "$work/error.log" -p "$work" -c "$work/nginx.conf" &
  peer_pids+=($!)
  wait_for "http://127.0.0.1:$port/"
}

# pyftpdlib over $work/www on $ftpport, user and password "bench".
start_ftp() {
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    { echo "python3-pyftpdlib is missing (scripts/setup installs it)" >&2; exit 1; }
  ftpport=$(free_port)
  /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$ftpport" -d "$work/www" -u bench -P bench \
    >"$work/ftp.log" 2>&1 &
  peer_pids+=($!)
  wait_for "ftp://bench:bench@127.0.0.1:$ftpport/"
}
