# Shared by the start and test commands: installs what the build needs and builds.
# Sourced, not run.

KORVENET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVENET_BUILD=${KORVENET_BUILD:-$KORVENET_ROOT/build}

# Installs the Debian packages that are missing; needs root or sudo for that.
korvenet_install() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep 'install ok installed' >/dev/null ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing Debian packages: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "These packages are missing and installing them needs root: ${missing[*]}" >&2
            echo "Run as root, or install them with: apt-get install ${missing[*]}" >&2
            exit 1
        fi
        echo "(not root: asking sudo)"
        sudo=(sudo)
    fi
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Generates the given locales (en_US.UTF-8 ...) where they are missing; needs root
# or sudo for that, as installing does.
korvenet_locales() {
    local missing=()
    for name in "$@"; do
        local short=${name%.UTF-8}.utf8
        locale -a 2>/dev/null | grep -ix "$short" >/dev/null || missing+=("$name")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Generating locales: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    for name in "${missing[@]}"; do
        "${sudo[@]}" localedef -i "${name%.UTF-8}" -c -f UTF-8 -A /usr/share/locale/locale.alias "$name"
    done
}

# fonts-wine holds the Tahoma the forms are laid out for.
KORVENET_BUILD_PACKAGES=(cmake make g++ qt6-base-dev qt6-base-dev-tools qtkeychain-qt6-dev zlib1g-dev
                         libgl-dev fonts-dejavu-core fonts-wine qt6-translations-l10n
                         libosmium2-dev libprotozero-dev libexpat1-dev libbz2-dev
                         libboost-dev libsqlite3-dev libsodium-dev libpq-dev libssl-dev pkg-config)

# Configures (tests and benchmarks come along where their libraries are installed)
# and builds the given targets, or everything.
korvenet_build() {
    cmake -S "$KORVENET_ROOT" -B "$KORVENET_BUILD" -DKORVENET_BUILD_TESTS=ON -DKORVENET_BUILD_BENCHMARKS=ON \
        >/dev/null &&
        cmake --build "$KORVENET_BUILD" -j"$(nproc)" "$@"
}
