# Debian 12 packages the project builds, tests and runs with. Sourced by scripts/test and scripts/run.
NIVELLO_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev qt6-image-formats-plugins libgl-dev
    qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
    libssl-dev openssl
    libsqlcipher-dev sqlcipher
    qtkeychain-qt6-dev
    libacl1-dev acl attr libfontconfig-dev
    libx11-dev libxcb1-dev libxkbcommon-dev libxkbcommon-x11-dev libxcb-xkb-dev libxcb-xinput-dev
    libxcb-damage0-dev libxcb-xtest0-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools xdotool x11-apps x11-utils x11-xkb-utils imagemagick trayer
    python3 python3-cryptography python3-dbusmock
    qt6-wayland sway wtype grim waybar libglib2.0-bin python3-gi gir1.2-gtk-3.0
    gnome-shell gnome-shell-extension-appindicator
    util-linux e2fsprogs dosfstools time mold
    libfuse3-dev fuse3
)

# Installs the packages above that are missing; quiet when nothing is. One query for the whole list, so that a
# start with nothing to install spends a fraction of a second here.
nivello_install_packages() {
    local missing=()
    local -A installed=()
    local pkg state
    while read -r pkg state; do
        [ "$state" = ii ] && installed[$pkg]=1
    done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${NIVELLO_PACKAGES[@]}" 2>/dev/null || true)
    for pkg in "${NIVELLO_PACKAGES[@]}"; do
        [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
