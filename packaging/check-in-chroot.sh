#!/bin/sh
# Installs the velto package in a Debian 12 minbase chroot, runs the server
# the way the unit does, logs on, upgrades to a rebuilt package, removes and
# purges it, and checks what each step leaves. Needs root and the mirror.
#   packaging/check-in-chroot.sh BUILD_DIR   (after `make package`)
set -eu
build=$(realpath "${1:-build}")
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
cache=$build/chroot-cache/bookworm-minbase
root=$build/chroot
fail=0
step() { echo "== $*"; }
bad() { echo "FAIL: $*"; fail=1; }
in_root() { chroot "$root" "$@"; }

[ "$(id -u)" = 0 ] || { echo "check-in-chroot: needs root (debootstrap, chroot)"; exit 1; }
command -v debootstrap >/dev/null || { echo "check-in-chroot: apt-get install debootstrap"; exit 1; }
deb=$(ls "$build"/packages/velto_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { echo "check-in-chroot: no velto package in $build/packages (make package)"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)

# The upgrade: the same build packaged again with a higher Debian revision.
upgrade_dir=$build/packages-upgrade
rm -rf "$upgrade_dir"
(cd "$build" && cpack -G DEB -D CPACK_OUTPUT_FILE_PREFIX="$upgrade_dir" \
   -D CPACK_DEBIAN_PACKAGE_RELEASE="${version#*-}+check1" >/dev/null)
upgrade=$(ls "$upgrade_dir"/velto_*.deb | head -n 1)
upgrade_version=$(dpkg-deb -f "$upgrade" Version)

# A pristine minbase tree, made once; every run works on a fresh copy.
if [ ! -d "$cache" ]; then
  step "debootstrap bookworm minbase into $cache"
  rm -rf "$cache.tmp"
  debootstrap --variant=minbase bookworm "$cache.tmp" "$mirror" >"$build/chroot-cache/debootstrap.log" 2>&1 ||
    { tail -20 "$build/chroot-cache/debootstrap.log"; exit 1; }
  mv "$cache.tmp" "$cache"
fi
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  umount "$root/proc" 2>/dev/null || true
}
trap cleanup EXIT
umount "$root/proc" 2>/dev/null || true
rm -rf "$root"
cp -a "$cache" "$root"
mount -t proc proc "$root/proc"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$upgrade" "$root/tmp/"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

server_cmd="/usr/sbin/velto SERVICE"
start_server() {
  # shellcheck disable=SC2086
  chroot "$root" $server_cmd >>"$root/tmp/velto.out" 2>&1 &
  server=$!
  i=0
  until curl -s -o /dev/null "ftp://127.0.0.1:$port/" --max-time 2 -u x:y 2>/dev/null || [ $? = 67 ]; do
    i=$((i + 1)); [ $i -lt 50 ] || { cat "$root/tmp/velto.out"; bad "the server does not answer on port $port"; return 1; }
    kill -0 "$server" 2>/dev/null || { cat "$root/tmp/velto.out"; bad "the server ended"; return 1; }
    sleep 0.2
  done
}
stop_server() {
  kill -TERM "$server"
  i=0
  while kill -0 "$server" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 100 ] || { bad "the server does not stop on SIGTERM"; kill -KILL "$server"; break; }
    sleep 0.1
  done
  wait "$server" 2>/dev/null || bad "the server's exit status is not 0"
  server=""
}
logon() {  # logon WHAT: the account's file comes back
  out=$(curl -sS --max-time 10 "ftp://alice:Secret-9q@127.0.0.1:$port/hello.txt" 2>&1) || true
  [ "$out" = "hello from velto" ] || bad "$1: alice cannot fetch hello.txt ($out)"
}

step "apt install $(basename "$deb")"
in_root apt-get update -qq >/dev/null
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "/tmp/$(basename "$deb")" >"$build/chroot-install.log" 2>&1 ||
  { tail -20 "$build/chroot-install.log"; exit 1; }
in_root dpkg -s velto | grep -q '^Status: install ok installed' || bad "velto is not installed"
in_root dpkg -l | grep -qi 'libqt6' && bad "installing velto pulled in Qt"
[ "$(stat -c %a "$root/etc/velto")" = 755 ] || bad "/etc/velto is not 0755"
[ "$(stat -c %a "$root/var/log/velto")" = 750 ] || bad "/var/log/velto is not 0750"
[ "$(stat -c '%a %U %s' "$root/etc/velto/Velto.usr")" = "600 root 0" ] || bad "Velto.usr is not an empty 0600 root file"
[ -L "$root/usr/sbin/velto" ] && [ -x "$root/usr/lib/velto/velto" ] || bad "/usr/sbin/velto does not lead to the program"
in_root velto --version || bad "velto --version fails"

step "loopback settings, an account, a log-on"
loopback=$(in_root velto addresses | awk '$2 == "127.0.0.1" { print $1 }')
[ -n "$loopback" ] || { bad "velto addresses names no loopback"; exit 1; }
sed -i -e "s/^FTPBindToIP=.*/FTPBindToIP=$loopback/" -e "s/^FTPPort=.*/FTPPort=$port/" \
       -e "s/^MaxUsers=.*/MaxUsers=7/" "$root/etc/velto/Velto.ini"
mkdir -p "$root/srv/ftp/alice"
echo "hello from velto" >"$root/srv/ftp/alice/hello.txt"
echo "Secret-9q" | in_root velto user add alice --home /srv/ftp/alice || bad "velto user add fails"
grep -q 'UserID=alice' "$root/etc/velto/Velto.usr" || bad "the account is not in /etc/velto/Velto.usr"
start_server && { logon "first install"; stop_server; }
ls "$root/var/log/velto" >/dev/null 2>&1 || bad "no log folder"

step "upgrade to $upgrade_version"
DEBIAN_FRONTEND=noninteractive in_root apt-get install -y -qq "/tmp/$(basename "$upgrade")" >>"$build/chroot-install.log" 2>&1 ||
  { tail -20 "$build/chroot-install.log"; bad "the upgrade fails"; }
[ "$(in_root dpkg-query -W -f '${Version}' velto)" = "$upgrade_version" ] || bad "the upgrade did not install $upgrade_version"
grep -q 'UserID=alice' "$root/etc/velto/Velto.usr" || bad "the upgrade lost the account"
grep -q '^MaxUsers=7' "$root/etc/velto/Velto.ini" || bad "the upgrade lost the changed setting"
[ "$(stat -c %a "$root/etc/velto/Velto.usr")" = 600 ] || bad "the upgrade changed Velto.usr's mode"
start_server && { logon "after the upgrade"; stop_server; }

step "a system account through PAM, with the unit's NoNewPrivileges and capabilities"
in_root useradd -M -d /srv/ftp/alice bob
echo "bob:Unix-pw-7" | in_root chpasswd
echo "Not-the-unix-pw" | in_root velto user add bob --home /srv/ftp/alice || bad "velto user add bob fails"
sed -i "s/^UseNTAuthentication=.*/UseNTAuthentication=True/" "$root/etc/velto/Velto.ini"
# What the unit starts (velto.service): no new privileges, this bounding set.
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$root/lib/systemd/system/velto.service" |
       tr 'A-Z' 'a-z' | sed -e 's/cap_//g' -e 's/ /,+/g')
server_cmd="setpriv --no-new-privs --bounding-set -all,+$caps /usr/sbin/velto SERVICE"
start_server && {
  out=$(curl -sS --max-time 10 "ftp://bob:Unix-pw-7@127.0.0.1:$port/hello.txt" 2>&1) || true
  [ "$out" = "hello from velto" ] || bad "bob cannot log on with his system password under the unit's limits ($out)"
  stop_server
}
server_cmd="/usr/sbin/velto SERVICE"

step "remove"
DEBIAN_FRONTEND=noninteractive in_root apt-get remove -y -qq velto >>"$build/chroot-install.log" 2>&1 || bad "remove fails"
[ ! -e "$root/usr/lib/velto/velto" ] || bad "remove left the program"
for f in /etc/velto/Velto.usr /etc/velto/Velto.ini /etc/pam.d/velto /var/log/velto; do
  [ -e "$root$f" ] || bad "remove took $f"
done

step "purge"
DEBIAN_FRONTEND=noninteractive in_root apt-get purge -y -qq velto >>"$build/chroot-install.log" 2>&1 || bad "purge fails"
for f in /etc/velto /var/log/velto /etc/pam.d/velto /etc/logrotate.d/velto /lib/systemd/system/velto.service /usr/lib/velto; do
  [ ! -e "$root$f" ] || bad "purge left $f ($(ls -A "$root$f" 2>/dev/null | tr '\n' ' '))"
done
in_root dpkg -l velto 2>/dev/null | grep -q '^[ri][ic]' && bad "dpkg still knows velto"
[ -e "$root/srv/ftp/alice/hello.txt" ] || bad "purge took the served files"

[ $fail = 0 ] && echo "check-in-chroot: all steps passed ($version -> $upgrade_version)"
exit $fail
