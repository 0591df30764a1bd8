#!/bin/sh
# Installs the Debian packages named in $PKGS that are missing, or says how to.
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
# A package of another architecture ("wine32:i386") needs that architecture enabled first.
foreign=""
for p in $missing; do
  case "$p" in
    *:*) arch=${p##*:}
      dpkg --print-foreign-architectures | grep -qx "$arch" || foreign="$foreign $arch" ;;
  esac
done
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  for arch in $foreign; do
    dpkg --add-architecture "$arch" || { echo "could not enable the $arch architecture"; exit 1; }
  done
  apt-get -o DPkg::Lock::Timeout=900 update -qq && apt-get -o DPkg::Lock::Timeout=900 install -y -qq $missing >/dev/null || { echo "apt-get install failed"; exit 1; }
else
  echo "Missing Debian packages:$missing"
  for arch in $foreign; do echo "Enable $arch first with: sudo dpkg --add-architecture $arch"; done
  echo "Install them with: sudo apt-get install$missing"
  exit 1
fi
