#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing;
# further packages may be named as arguments.
set -euo pipefail

PACCHETTI=(qt6-base-dev libqt6sql6-sqlite libsqlite3-dev libcurl4-openssl-dev ninja-build cmake g++
           # the incoming mail: MIME parsing, and the IMAP server the tests start
           libgmime-3.0-dev pkgconf dovecot-imapd
           # the formatted text's HTML (Markdown)
           libmd4c-html0-dev
           python3-aiosmtpd openssl xvfb xauth sqlite3
           # the sender check: DNS through a chosen server, the public suffix list, DMARC records, and the DNS
           # servers the tests start (dnsmasq, and one in Python that serves the SPF suite's zones)
           libc-ares-dev libpsl-dev libopendmarc-dev dnsmasq-base python3-dnslib python3-yaml
           # the desktop's secret store, and the private one the tests start
           qtkeychain-qt6-dev libsecret-1-0 gnome-keyring dbus-daemon libsecret-tools
           # Qt's Italian texts and the engine that draws the SVG icon, loaded at run time
           qt6-translations-l10n libqt6svg6
           # the install test: desktop entry and metainfo checks, the manual pages, the Debian package, Tab completion
           desktop-file-utils appstream man-db dpkg-dev bash-completion "$@")

mancanti=()
for p in "${PACCHETTI[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || mancanti+=("$p")
done
[ ${#mancanti[@]} -eq 0 ] && exit 0

echo "Installing: ${mancanti[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${mancanti[@]}" >/dev/null
