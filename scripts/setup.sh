#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, skipping what is already there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache mold git zsh python3
  clang llvm libclang-rt-14-dev clang-format-19
  libsqlite3-dev sqlite3 nlohmann-json3-dev libicu-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qml6-module-qtquick qml6-module-qtquick-window qml6-module-qtquick-controls
  qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtqml
  qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qttest
  qml6-module-qtquick-dialogs qml6-module-qtquick-shapes qml6-module-qt-labs-folderlistmodel
  qt6-qpa-plugins libgl-dev libxkbcommon-dev
  qt6-svg-dev qt6-webengine-dev qml6-module-qtwebengine qml6-module-qtwebchannel
  qt6-charts-dev qml6-module-qtcharts
  libvterm-dev xterm xvfb libsodium-dev libarchive-dev openssl curl xz-utils
  qtkeychain-qt6-dev gnome-keyring libsecret-tools
  qt6-multimedia-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us espeak-ng sox pulseaudio
  fonts-inter fonts-jetbrains-mono fonts-material-design-icons-iconfont dbus-daemon
  fonts-wqy-microhei fonts-noto-color-emoji
  desktop-file-utils libglib2.0-bin
)

# The scripted test agents run on Node.js; a Node.js installed otherwise (with its own npm) is kept.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The usage page's figures are tested under a German number locale (decimal comma).
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

if [ -f tests/package.json ] && command -v npm >/dev/null; then
  if [ ! -d tests/node_modules ] || [ tests/package.json -nt tests/node_modules ]; then
    (cd tests && npm ci --no-audit --no-fund 2>/dev/null || npm install --no-audit --no-fund)
    touch tests/node_modules
  fi
fi
