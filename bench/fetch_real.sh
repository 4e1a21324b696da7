#!/usr/bin/env bash
# Fetches two versions of Debian packages with apt-get download and keeps the
# main binary of each as a bench pair DATA_DIR/NAME.old and NAME.new. A pin
# may name another package (and file) for the new side, and a byte count to
# keep of each: a cross-version pair (two major versions of one library).
# The versions are pinned; when the archive no longer offers one, that pair
# is skipped with a note (update the pin to a version `apt-cache madison` lists).
# Usage: bench/fetch_real.sh DATA_DIR
set -euo pipefail
data=$1
mkdir -p "$data/debs"

# name | package | old version | new version | file in the package [| new package | its file | bytes kept]
pins=(
  "libcrypto-4M|libssl3|3.0.17-1~deb12u2|3.0.22-1~deb12u2|usr/lib/x86_64-linux-gnu/libcrypto.so.3"
  "python3.11-7M|python3.11-minimal|3.11.2-6+deb12u8|3.11.2-6+deb12u9|usr/bin/python3.11"
  "postgres-9M|postgresql-15|15.18-0+deb12u1|15.20-0+deb12u1|usr/lib/postgresql/15/bin/postgres"
  "qemu-18M|qemu-system-x86|1:7.2+dfsg-7+deb12u15|1:7.2+dfsg-7+deb12u18+b3|usr/bin/qemu-system-x86_64"
  "llvm14-15-100M|libllvm14|1:14.0.6-12|1:15.0.6-4+b1|usr/lib/x86_64-linux-gnu/libLLVM-14.so.1|libllvm15|usr/lib/x86_64-linux-gnu/libLLVM-15.so.1|100000000"
)

source "$(dirname "$0")/debs.sh" # fetch PACKAGE VERSION

for pin in "${pins[@]}"; do
    IFS='|' read -r name package old new file newpackage newfile bytes <<<"$pin"
    [ -f "$data/$name.new" ] && continue
    for side in old new; do
        version=${!side}
        pkg=$package path=$file
        if [ $side = new ] && [ -n "$newpackage" ]; then pkg=$newpackage path=$newfile; fi
        if ! deb=$(fetch "$pkg" "$version"); then
            echo "note: $pkg $version is no longer in the archive; pair $name skipped" >&2
            rm -f "$data/$name.old"
            continue 2
        fi
        tmp=$(mktemp -d)
        dpkg-deb -x "$deb" "$tmp"
        if [ -n "$bytes" ]; then head -c "$bytes" "$tmp/$path" >"$data/$name.$side"; else cp "$tmp/$path" "$data/$name.$side"; fi
        rm -rf "$tmp"
    done
    echo "$name: $package $old -> ${newpackage:-$package} $new ($file)"
done
