#!/usr/bin/env bash
# Runs the README's two commands in a pristine Debian 12 root (debootstrap
# minbase with git and ca-certificates only), as a newcomer would on a fresh
# machine: a clone of the committed HEAD, scripts/run.sh (the window must come
# up, on the offscreen platform), then scripts/test.sh.
# Needs root. Usage: scripts/fresh-root-test.sh [ROOT]   (ROOT default: a new temporary folder)
# The debootstrapped base is kept as a tarball in $QUORVEL_ROOT_CACHE
# (default /var/cache/quorvel-fresh-root) so later runs start from the same
# pristine state without downloading it again.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "fresh-root-test: run as root" >&2; exit 1; }
root=${1:-$(mktemp -d)}
cache=${QUORVEL_ROOT_CACHE:-/var/cache/quorvel-fresh-root}
base="$cache/bookworm-minbase-git.tar"
scripts/install.sh debootstrap

if [ ! -f "$base" ]; then
    mkdir -p "$cache"
    stage=$(mktemp -d)
    debootstrap --variant=minbase --include=git,ca-certificates bookworm "$stage" http://deb.debian.org/debian >/dev/null
    tar -C "$stage" -cf "$base.part" . && mv "$base.part" "$base"
    rm -rf "$stage"
fi
mkdir -p "$root"
tar -C "$root" -xf "$base"
# The base was staged in a private temporary folder: its root is 0700 in the tarball, where a machine's is 0755.
chmod 755 "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounts=()
cleanup() {
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
}
trap cleanup EXIT
for m in proc sys dev dev/pts dev/shm; do
    mkdir -p "$root/$m"
    case $m in
        proc) mount -t proc proc "$root/proc" ;;
        sys) mount -t sysfs sysfs "$root/sys" ;;
        dev/shm) mount -t tmpfs tmpfs "$root/dev/shm" ;;
        *) mount --bind "/$m" "$root/$m" ;;
    esac
    mounts+=("$root/$m")
done

git clone -q "file://$PWD" "$root/work/quorvel"
in_root() {
    chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 "$@"
}
echo "fresh root: $root ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores)"
echo "== scripts/run.sh"
# It installs and builds first, then execs the window: wait for the window of
# this root (not one of another run), see that it stays up, then end it with
# everything run.sh started (its own process group).
setsid chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen bash -c 'cd /work/quorvel && exec scripts/run.sh' &
runner=$!
window_up() {
    local p
    for p in $(pgrep -f '^build/mainform/quorvel'); do
        [ "$(readlink "/proc/$p/root")" = "$(realpath "$root")" ] && return 0
    done
    return 1
}
until window_up; do
    kill -0 "$runner" 2>/dev/null || { wait "$runner" || true; echo "fresh-root-test: scripts/run.sh ended without showing the window" >&2; exit 1; }
    sleep 1
done
sleep 5
window_up || { echo "fresh-root-test: the window did not stay up" >&2; exit 1; }
kill -TERM -- "-$runner" 2>/dev/null || true
wait "$runner" 2>/dev/null || true
echo "the window came up and stayed"
echo "== scripts/test.sh"
start=$(date +%s)
in_root bash -c 'cd /work/quorvel && scripts/test.sh'
echo "fresh-root-test: scripts/test.sh passed in $(($(date +%s) - start)) s"
