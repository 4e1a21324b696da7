#!/usr/bin/env bash
# Fetches two versions of Debian packages with apt-get download and unpacks
# each whole as a folder pair DATA_DIR/trees/NAME/old and NAME/new: a
# language's standard library, a version-control tool, a database server and
# a web browser. The versions are pinned; when the archive no longer offers
# one, that pair is skipped with a note (update the pin to a version
# `apt-cache madison` lists).
# Usage: bench/fetch_trees.sh DATA_DIR
set -euo pipefail
data=$1
mkdir -p "$data/debs" "$data/trees"

# name | package | old version | new version
pins=(
  "python3.11-stdlib|libpython3.11-stdlib|3.11.2-6+deb12u8|3.11.2-6+deb12u9"
  "git|git|1:2.39.5-0+deb12u2|1:2.39.5-0+deb12u3"
  "postgresql-15|postgresql-15|15.18-0+deb12u1|15.20-0+deb12u1"
  "firefox-esr|firefox-esr|140.12.0esr-1~deb12u1|153.9.0esr-1~deb12u1"
)

source "$(dirname "$0")/debs.sh" # fetch PACKAGE VERSION

for pin in "${pins[@]}"; do
    IFS='|' read -r name package old new <<<"$pin"
    tree=$data/trees/$name
    [ -d "$tree/new" ] && continue
    rm -rf "$tree"
    for side in old new; do
        version=${!side}
        if ! deb=$(fetch "$package" "$version"); then
            echo "note: $package $version is no longer in the archive; pair $name skipped" >&2
            rm -rf "$tree"
            continue 2
        fi
        mkdir -p "$tree/$side.part"
        dpkg-deb -x "$deb" "$tree/$side.part"
        mv "$tree/$side.part" "$tree/$side"
    done
    echo "$name: $package $old -> $new ($(du -sh "$tree/new" | cut -f1), $(find "$tree/new" -type f | wc -l) files)"
done
