#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 root made with debootstrap,
# checks what they bring (the programs; the library with its headers, by
# building the example against it), removes them and checks that nothing is left.
# Needs root. Usage: scripts/fresh-root-install.sh BUILD_DEB_DIR [ROOT]   (ROOT default: a new temporary folder)
set -euo pipefail
debs=$(realpath "$1")
root=${2:-$(mktemp -d)}
scripts_dir=$(dirname "$0")
"$scripts_dir/install.sh" debootstrap
[ -x "$root/usr/bin/apt-get" ] || debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian >/dev/null
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/tmp/debs" "$root/tmp/example"
cp "$debs"/quorvel_*.deb "$debs"/libquorvel2_*.deb "$debs"/libquorvel-dev_*.deb "$root/tmp/debs/"
cp "$scripts_dir"/../examples/* "$root/tmp/example/"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }
in_root apt-get update -qq >/dev/null
in_root apt-get install -y -qq --no-install-recommends man-db bash-completion >/dev/null
before=$(in_root find / -xdev -path /proc -prune -o -path /tmp -prune -o -path /var -prune -o -print | sort)
in_root sh -c 'apt-get install -y -qq --no-install-recommends /tmp/debs/*.deb' >/dev/null
echo "installed: $(in_root quorvel-cli --version)"
for f in /usr/bin/quorvel /usr/share/applications/quorvel.desktop /usr/share/applications/quorvel-apply.desktop \
         /usr/share/icons/hicolor/48x48/apps/quorvel.png /usr/share/man/man1/quorvel-cli.1.gz \
         /usr/share/man/man1/quorvel.1.gz /usr/share/bash-completion/completions/quorvel-cli; do
    [ -f "$root$f" ] || { echo "missing after install: $f" >&2; exit 1; }
done
in_root man -w quorvel-cli >/dev/null
out=$(in_root quorvel 2>&1 || true)
echo "the window without a desktop: $out"
in_root apt-get install -y -qq --no-install-recommends g++ cmake make >/dev/null
in_root sh -c 'cd /tmp/example && cmake -S . -B build >/dev/null && cmake --build build >/dev/null'
in_root quorvel-cli compress /usr/bin/quorvel-cli /tmp/c.zip >/dev/null
in_root /tmp/example/build/info /tmp/c.zip >/dev/null 2>&1 && { echo "the example took a plain archive for a patch" >&2; exit 1; }
head -c 100000 /dev/urandom >"$root/tmp/old"; { cat "$root/tmp/old"; echo more; } >"$root/tmp/new"
in_root quorvel-cli make /tmp/old /tmp/new /tmp/p.ptc >/dev/null
in_root /tmp/example/build/apply /tmp/old /tmp/p.ptc /tmp/out >/dev/null
cmp "$root/tmp/new" "$root/tmp/out"
echo "the example built against libquorvel-dev applied a patch"
in_root apt-get purge -y -qq g++ cmake make >/dev/null
files=$(in_root dpkg -L quorvel libquorvel2 libquorvel-dev)
in_root apt-get purge -y -qq quorvel libquorvel2 libquorvel-dev >/dev/null
in_root apt-get autoremove -y -qq --purge >/dev/null
left=$(while read -r f; do [ -f "$root$f" ] && echo "$f"; done <<<"$files" || true)
[ -z "$left" ] || { echo "left after removal: $left" >&2; exit 1; }
after=$(in_root find / -xdev -path /proc -prune -o -path /tmp -prune -o -path /var -prune -o -print | sort)
[ "$before" = "$after" ] || { echo "the root differs after removal:" >&2; diff <(echo "$before") <(echo "$after") | head >&2; exit 1; }
echo "removed: nothing of the package left, the root as before it"
