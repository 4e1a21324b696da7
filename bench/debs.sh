# fetch PACKAGE VERSION: the path of that version's .deb in $data/debs,
# downloaded with apt-get download when it is not there yet (the package
# lists updated once, when a download fails). Sourced by the fetchers.
updated=no
fetch() { # package version -> path of the .deb
    local package=$1 version=$2 deb
    deb=$(ls "$data/debs/${package}_${version/:/%3a}_"*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
        if ! (cd "$data/debs" && apt-get download -q "$package=$version" >/dev/null 2>&1); then
            if [ $updated = no ]; then
                updated=yes
                sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
                $sudo apt-get update -qq || true
            fi
            (cd "$data/debs" && apt-get download -q "$package=$version" >/dev/null 2>&1) || return 1
        fi
        deb=$(ls "$data/debs/${package}_${version/:/%3a}_"*.deb | head -n 1)
    fi
    echo "$deb"
}
