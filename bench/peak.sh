#!/bin/bash
# Runs a command, sampling its anonymous and file-backed resident memory
# (RssAnon, RssFile) ten times a second; prints both peaks and the time.
# Past 2 GiB, where make maps both files, this tells its own memory from
# the page cache's. Usage: bench/peak.sh COMMAND...
start=$(date +%s.%N)
"$@" >/dev/null 2>/dev/null &
pid=$!
anon=0; file=0
while kill -0 $pid 2>/dev/null; do
  read a f < <(awk '/RssAnon/{a=$2} /RssFile/{f=$2} END{print a+0, f+0}' /proc/$pid/status 2>/dev/null)
  [ -n "$a" ] && [ "$a" -gt "$anon" ] && anon=$a
  [ -n "$f" ] && [ "$f" -gt "$file" ] && file=$f
  sleep 0.1
done
wait $pid; rc=$?
end=$(date +%s.%N)
echo "rc=$rc time=$(awk "BEGIN { printf \"%.2f\", $end - $start }") s anon=$((anon/1024)) MiB file=$((file/1024)) MiB"
