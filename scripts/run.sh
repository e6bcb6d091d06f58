#!/usr/bin/env bash
# `make run`: runs the server from run/ (ignored by git) on 127.0.0.1 port
# 2121 with a demo account, so a newcomer can connect at once.
#
# The program keeps its settings, accounts and logs beside its executable, so
# run/ gets a copy of the build's program files (copies, not links: the
# program finds its folder through its real path). Settings and accounts in
# run/ survive later runs; delete run/ to start afresh.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
[[ $build == /* ]] || build=$repo/$build
run=$repo/run
port=2121

mkdir -p "$run"

if [[ -f $run/Velto.pid ]]; then
  pid=$(<"$run/Velto.pid")
  if [[ $pid =~ ^[0-9]+$ ]] && [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$run"/* ]]; then
    echo "A server already runs from $run (pid $pid); stop it with kill $pid" >&2
    exit 1
  fi
fi

# --remove-destination: a fresh file, never a write into a program that runs.
cp -p --remove-destination "$build/bin/velto" "$build/bin/"*.so "$run/"

# Loopback only: the demo password is printed, so no other machine may
# reach it. FTPBindToIP numbers the local addresses with loopback last, so
# its number shifts when an interface comes up; it is worked out again on
# every run from the program's own list.
loopback=$("$run/velto" addresses | awk '$2 == "127.0.0.1" { print $1; exit }')
if [[ -z $loopback ]]; then
  echo "127.0.0.1 is not among this machine's addresses:" >&2
  "$run/velto" addresses >&2
  exit 1
fi

ini=$run/Velto.ini
if [[ ! -f $ini ]]; then
  # HashPasswords: the accounts made here keep their passwords as hashes.
  printf '[FTP Settings]\r\nFTPActive=True\r\nFTPPort=%s\r\nFTPBindToIP=%s\r\nHashPasswords=True\r\n' \
    "$port" "$loopback" >"$ini"
elif grep -q '^FTPBindToIP=' "$ini"; then
  sed -i "s/^FTPBindToIP=[^\r]*/FTPBindToIP=$loopback/" "$ini"
elif grep -q '^\[FTP Settings\]' "$ini"; then
  sed -i "s/^\[FTP Settings\]\r\?$/&\nFTPBindToIP=$loopback\r/" "$ini"
else
  printf '\r\n[FTP Settings]\r\nFTPBindToIP=%s\r\n' "$loopback" >>"$ini"
fi
port=$(sed -n 's/^FTPPort=\([0-9]*\).*/\1/p' "$ini" | head -n 1)
port=${port:-21}

# FTPS: a self-signed certificate for localhost, made once and kept private
# (the key must be). The program takes relative names from its own folder.
crt=$run/velto.crt
key=$run/velto.key
tls=yes
if [[ ! -f $crt || ! -f $key ]]; then
  if ! command -v openssl >/dev/null; then
    echo "openssl is not installed: the demo server runs without TLS" >&2
    tls=no
  else
    rm -f "$crt" "$key"
    (umask 077 && openssl req -x509 -newkey rsa:2048 -nodes -days 825 -subj /CN=localhost \
      -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" -keyout "$key" -out "$crt" 2>/dev/null)
    chmod 600 "$crt" "$key"
  fi
fi
if [[ $tls == yes ]]; then
  for entry in TLSCertificateFile=velto.crt TLSKeyFile=velto.key; do
    if ! grep -q "^${entry%%=*}=" "$ini"; then
      sed -i "s/^\[FTP Settings\]\r\?$/&\n$entry\r/" "$ini"
    fi
  done
fi

# The demo account, on the first run only: confined to run/demo-files, with
# concurrent log-ons for clients that open a second connection (FileZilla,
# rclone, lftp's parallel transfers).
demo=$run/demo-files
password_file=$run/demo-password
if [[ ! -f $password_file ]]; then
  mkdir -p "$demo/docs"
  printf 'Hello from Velto.\n' >"$demo/hello.txt"
  printf 'A file in a subfolder.\n' >"$demo/docs/notes.txt"
  password=$(python3 -c 'import secrets; print(secrets.token_urlsafe(9))')
  (umask 077 && printf '%s\n' "$password" >"$password_file")
  printf '%s\n' "$password" | "$run/velto" user add demo --home "$demo" --concurrent >/dev/null
fi
password=$(<"$password_file")

cat <<TEXT

Velto runs from run/ (settings, accounts and logs are kept there).
  address   127.0.0.1, port $port
  account   demo, password $password (files in run/demo-files)
  try       curl ftp://demo:$password@127.0.0.1:$port/
            curl -T somefile ftp://demo:$password@127.0.0.1:$port/
TEXT
if [[ $tls == yes ]]; then
  cat <<TEXT
  ftps      curl --ssl-reqd -k ftp://demo:$password@127.0.0.1:$port/
            lftp -u demo,$password -p $port -e 'set ssl:verify-certificate no; set ftp:ssl-force true; set ftp:ssl-protect-data true; ls; bye' 127.0.0.1
            (the certificate run/velto.crt is self-signed; curl --cacert run/velto.crt verifies it)
TEXT
fi
cat <<TEXT
  accounts  run/velto user add NAME --home DIR   (also: set, passwd, del, list)
Stop it with Ctrl-C.

TEXT
cd "$run"
exec "$run/velto"
