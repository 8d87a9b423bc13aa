#!/usr/bin/env bash
# Times downloads through DownloadManager::Request (bench/net/DownloadTool.cpp,
# a fresh process and download folder each run) against curl on the same
# URLs: a 10 MB and a 100 MB file over HTTP and HTTPS from nginx and over FTP
# from pyftpdlib, then 200 files of 10 KB over HTTP through one manager
# (pooled connections) against one curl invocation naming all 200 URLs.
# In alternation, RUNS times each (at least 5).
#   bench/net/download.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
. bench/common.sh
. bench/net/peers.sh
start_net_bench "$build" download_tool net-download
mkdir -p "$work/www/small"
for i in $(seq 200); do head -c 10000 /dev/urandom >"$work/www/small/s$i"; done
# The manager logs in to the web service before its first HTTPS download.
start_nginx "location = /quillnet/dezezez/remote_login.php { return 200 'cookie \"bench\"\r\n'; }"
start_ftp

ours() { rm -rf "$work/dl"; "$tool" "$work/dl" --ca "$work/server.pem" --service "127.0.0.1:$sslport" "$@"; }
theirs() { rm -rf "$work/theirs"; mkdir "$work/theirs"; curl -s --cacert "$work/server.pem" "$@"; }
# Our result files, in order, against the served files named.
same_bytes() {
  local served=("$@") i=0 got
  while read -r got; do
    cmp -s "$got" "$work/www/${served[$i]}" || { echo "a download gave other bytes than ${served[$i]}" >&2; exit 1; }
    i=$((i + 1))
  done < <(ours "${urls[@]}")
  [ "$i" -eq ${#served[@]} ] || { echo "$i of ${#served[@]} downloads succeeded" >&2; exit 1; }
}

for size in 10 100; do
  for scheme in http https ftp; do
    case $scheme in
      http) url="http://127.0.0.1:$port/f$size" ;;
      https) url="https://127.0.0.1:$sslport/f$size" ;;
      ftp) url="ftp://bench:bench@127.0.0.1:$ftpport/f$size" ;;
    esac
    urls=("$url")
    same_bytes "f$size"
    ours_one() { ours "$url"; }
    theirs_one() { theirs -o "$work/theirs/f" "$url"; }
    theirs_one
    cmp -s "$work/theirs/f" "$work/www/f$size" || { echo "curl gave other bytes" >&2; exit 1; }
    compare "download $size MB over $scheme (DownloadManager)" "curl -s -o" - ours_one theirs_one
  done
done

urls=()
names=()
curl_args=()
for i in $(seq 200); do
  urls+=("http://127.0.0.1:$port/small/s$i")
  names+=("small/s$i")
  curl_args+=(-o "$work/theirs/s$i" "http://127.0.0.1:$port/small/s$i")
done
printf '%s\n' "${urls[@]}" >"$work/small.list"
same_bytes "${names[@]}"
ours_all() { ours "@$work/small.list"; }
theirs_all() { theirs "${curl_args[@]}"; }
compare "download 200 files of 10 KB over http (one DownloadManager)" "one curl for all" - ours_all theirs_all
