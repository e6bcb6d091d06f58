#!/usr/bin/env python3
"""FTP server benchmark: Velto against vsftpd, pure-ftpd and pyftpdlib.

One command does everything: installs or unpacks the other servers, creates
the local user they log on with, builds the load client (bench/ftpload, C++),
runs every server in turn on its own loopback port and measures it, prints a
table and writes the figures as JSON.

    python3 bench/ftp_bench.py [--build-dir build] [--bin build/bin] [--servers velto,vsftpd,...]

Needs root (apt-get, the local user, vsftpd's and pure-ftpd's privilege
separation). Traffic goes to 127.0.0.1 only; every wait is bounded and every
process started here is stopped before the command ends, also on failure.
"""

import argparse
import atexit
import json
import os
import platform as host_platform
import pwd
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
BENCH = Path(__file__).resolve().parent

sys.path.insert(0, str(REPO / "tests" / "e2e"))
from velto_harness import user_file_bytes, write_certificate  # noqa: E402

USER = "veltobench"
# Any password works for the system servers; this one also encrypts to bytes a
# classic Velto.usr line can hold.
PASSWORD = "Bench-Pass-42"

MIB = 1 << 20
BIG_SIZE = 1 << 30
SMALL_SIZE = 4096
SMALL_FILES = 100
LIST_FILES = 10000
SETTLE_SECONDS = 2.0  # pause between phases
IDLE_SESSIONS = 500
BIG_RUNS = 5

VELTO_MAX_USERS = 10000

READY_TIMEOUT = 20.0
STOP_TIMEOUT = 10.0
# Transfers counted under strace, one client after the other.
TRACED_FILES = 500
# Uploads with curl (64 KiB sends) into a folder on a real file system:
# Velto and vsftpd take turns, this many runs each.
DISK_RUNS = 5
DISK_FOLDER = Path("/var/tmp/velto-bench-disk")

# Debian packages unpacked into the benchmark's own folder (they conflict with
# vsftpd and with each other when installed), and the libraries pure-ftpd needs.
UNPACKED_PACKAGES = ("pure-ftpd", "python3-pyftpdlib")
PURE_FTPD_LIBRARIES = ("libsodium23", "libcap2", "libcrypt1", "libpam0g", "libssl3")

# The FTPS section: every connection TLS with exactly this version, and the
# servers that take part (pyftpdlib's TLS needs pyOpenSSL's handler; ProFTPD
# does not install beside vsftpd).
FTPS_VERSION = "1.3"
FTPS_SERVERS = ("velto", "vsftpd", "pure-ftpd")

# Passive port ranges below the kernel's ephemeral range, one per server, so
# left-over connections of one server never meet the next.
PASSIVE_RANGES = {"vsftpd": (10000, 16999), "pure-ftpd": (17000, 28999), "pyftpdlib": (29000, 32499)}

# (key, label, unit, higher is better, decimals)
METRICS = (
    ("download_mib_s", "1 GiB download", "MiB/s", True, 0),
    ("download_mib_per_cpu_s", "  MiB per server core-second", "MiB/s", True, 0),
    ("upload_mib_s", "1 GiB upload", "MiB/s", True, 0),
    ("upload_mib_per_cpu_s", "  MiB per server core-second", "MiB/s", True, 0),
    ("disk_upload_mib_s", "1 GiB upload, curl, to disk (median)", "MiB/s", True, 0),
    ("disk_upload_mib_per_cpu_s", "  MiB per server core-second", "MiB/s", True, 0),
    ("small_get_per_s", "4 KiB downloads, 20 clients", "files/s", True, 0),
    ("small_get_p99_ms", "  p99 per download", "ms", False, 2),
    ("small_get_files_per_cpu_s", "  files per server core-second", "1/s", True, 0),
    ("small_get_cpu_s_per_1000", "  server CPU per 1,000 files", "s", False, 3),
    ("small_get_syscalls_per_file", "  system calls per file (1 client)", "calls", False, 1),
    ("small_put_per_s", "4 KiB uploads, 20 clients", "files/s", True, 0),
    ("small_put_p99_ms", "  p99 per upload", "ms", False, 2),
    ("small_put_files_per_cpu_s", "  files per server core-second", "1/s", True, 0),
    ("small_put_cpu_s_per_1000", "  server CPU per 1,000 files", "s", False, 3),
    ("small_put_syscalls_per_file", "  system calls per file (1 client)", "calls", False, 1),
    ("logons_per_s", "log-ons (connect/USER/PASS/QUIT)", "1/s", True, 0),
    ("idle_kib_per_session", "idle session memory (RSS)", "KiB", False, 1),
    ("idle_pss_kib_per_session", "  same, proportional (PSS)", "KiB", False, 1),
    ("list_10k_s", "LIST of 10,000 files (median)", "s", False, 4),
)

FTPS_METRICS = (
    ("ftps_download_mib_s", "1 GiB download (median)", "MiB/s", True, 0),
    ("ftps_download_mib_per_cpu_s", "  MiB per server core-second", "MiB/s", True, 0),
    ("ftps_upload_mib_s", "1 GiB upload (median)", "MiB/s", True, 0),
    ("ftps_upload_mib_per_cpu_s", "  MiB per server core-second", "MiB/s", True, 0),
    ("ftps_small_get_per_s", "4 KiB downloads, 20 clients", "files/s", True, 0),
    ("ftps_small_get_p99_ms", "  p99 per download", "ms", False, 2),
    ("ftps_small_get_cpu_s_per_1000", "  server CPU per 1,000 files", "s", False, 3),
    ("ftps_small_put_per_s", "4 KiB uploads, 20 clients", "files/s", True, 0),
    ("ftps_small_put_p99_ms", "  p99 per upload", "ms", False, 2),
    ("ftps_small_put_cpu_s_per_1000", "  server CPU per 1,000 files", "s", False, 3),
)

_started = []  # every server process this run started, stopped at exit


def log(text):
    print(text, flush=True)


def run(cmd, timeout=600, check=True, **kwargs):
    result = subprocess.run(cmd, timeout=timeout, capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, cmd))} failed ({result.returncode}):\n"
                           f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return result


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- Installing the other servers ---------------------------------------------------


def package_installed(name):
    result = run(["dpkg-query", "-W", "-f=${Status}", name], check=False)
    return result.returncode == 0 and "install ok installed" in result.stdout


def apt_env():
    return dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def apt_get_download(names, folder):
    """Downloads .deb files into `folder`; refreshes the package lists once if needed."""
    cmd = ["apt-get", "download"] + list(names)
    result = run(cmd, cwd=folder, check=False, env=apt_env())
    if result.returncode != 0:
        log("  apt-get download failed; refreshing the package lists")
        run(["apt-get", "update", "-qq"], env=apt_env())
        run(cmd, cwd=folder, env=apt_env())


def install_servers(servers_dir):
    """vsftpd from apt; pure-ftpd and pyftpdlib unpacked into servers_dir/root."""
    if not Path("/usr/sbin/vsftpd").exists():
        log("Installing vsftpd with apt-get")
        result = run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "vsftpd"],
                     check=False, env=apt_env())
        if result.returncode != 0:
            run(["apt-get", "update", "-qq"], env=apt_env())
            run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", "vsftpd"], env=apt_env())
    root = servers_dir / "root"
    debs = servers_dir / "debs"
    wanted = list(UNPACKED_PACKAGES) + [p for p in PURE_FTPD_LIBRARIES if not package_installed(p)]
    marker = servers_dir / "unpacked.txt"
    if marker.exists() and marker.read_text().split() == wanted and root.exists():
        return root
    log(f"Downloading and unpacking {', '.join(wanted)} into {servers_dir}")
    shutil.rmtree(servers_dir, ignore_errors=True)
    debs.mkdir(parents=True)
    root.mkdir()
    # apt's download user must be able to write the folder.
    os.chmod(servers_dir, 0o755)
    os.chmod(debs, 0o777)
    apt_get_download(wanted, debs)
    for deb in sorted(debs.glob("*.deb")):
        run(["dpkg-deb", "-x", str(deb), str(root)])
    marker.write_text(" ".join(wanted))
    return root


def build_client(client_dir):
    """Compiles the load client when its sources are newer than the program."""
    sources = sorted((BENCH / "ftpload").glob("*.cpp")) + [REPO / "platform" / "fd.cpp"]
    headers = sorted((BENCH / "ftpload").glob("*.h")) + [REPO / "platform" / "fd.h"]
    program = client_dir / "ftpload"
    newest = max(p.stat().st_mtime for p in sources + headers)
    if program.exists() and program.stat().st_mtime >= newest:
        return program
    log("Building the load client (g++ -O2)")
    client_dir.mkdir(parents=True, exist_ok=True)
    run(["g++", "-std=c++20", "-O2", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Werror",
         "-I", str(REPO), "-I", str(BENCH / "ftpload"), *map(str, sources), "-pthread",
         "-lssl", "-lcrypto", "-o", str(program)])
    return program


# --- Local user and the files served -------------------------------------------


def prepare_user(home):
    try:
        pwd.getpwnam(USER)
        run(["usermod", "-d", str(home), "-s", "/bin/bash", USER])
    except KeyError:
        log(f"Creating the local user {USER}")
        run(["useradd", "-M", "-d", str(home), "-s", "/bin/bash", USER])
    run(["chpasswd"], input=f"{USER}:{PASSWORD}\n")
    entry = pwd.getpwnam(USER)
    return entry.pw_uid, entry.pw_gid


def prepare_data(data, pattern_path, uid, gid):
    """The served tree: big.bin (1 GiB), small/ (4 KiB files), list10k/ (10,000 files)."""
    log(f"Creating the served files in {data}")
    shutil.rmtree(data, ignore_errors=True)
    data.mkdir(parents=True)
    pattern = os.urandom(MIB)
    pattern_path.write_bytes(pattern)
    with open(data / "big.bin", "wb") as out:
        for _ in range(BIG_SIZE // MIB):
            out.write(pattern)
    (data / "small").mkdir()
    for i in range(SMALL_FILES):
        (data / "small" / f"f{i:04d}").write_bytes(pattern[:SMALL_SIZE])
    (data / "list10k").mkdir()
    for i in range(LIST_FILES):
        (data / "list10k" / f"entry-{i:05d}.txt").write_bytes(b"%d\n" % i)
    for path in [data] + [p for p in data.rglob("*")]:
        os.chown(path, uid, gid)
    os.chmod(data, 0o755)
    return pattern


# --- Process trees and memory ------------------------------------------------------


def process_tree(root_pid):
    """The pid and every descendant pid of root_pid."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as fh:
                stat = fh.read()
        except OSError:
            continue
        # The command name may hold spaces; fields after it are fixed.
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(pids):
    """(sum of VmRSS, sum of Pss) in KiB over pids that still exist."""
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as fh:
                for line in fh:
                    if line.startswith("VmRSS:"):
                        rss += int(line.split()[1])
            with open(f"/proc/{pid}/smaps_rollup") as fh:
                for line in fh:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except (OSError, ValueError):
            continue
    return rss, pss


def cpu_seconds(pids, children=True):
    """User + system CPU seconds of pids, with the children they have reaped."""
    tick = os.sysconf("SC_CLK_TCK")
    last = 15 if children else 13
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as fh:
                stat = fh.read()
        except OSError:
            continue
        # Fields after the command name start at field 3; utime, stime,
        # cutime and cstime are fields 14 to 17.
        total += sum(int(f) for f in stat[stat.rfind(")") + 2:].split()[11:last])
    return total / tick


class CpuWatch:
    """CPU seconds a server's process tree spends while it is watched, also
    in session processes that end meanwhile: forking servers often ignore
    SIGCHLD, so an ended child's time reaches nobody's totals. The tree is
    sampled every 20 ms and each process counts with its own time at its
    last sample (children's totals are left out: they would count twice)."""

    def __init__(self, pids_of):
        import threading
        self.pids_of = pids_of
        self.last = {}
        self.before = self.sample()
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)
        self.thread.start()

    def sample(self):
        seen = {}
        for pid in self.pids_of():
            seen[pid] = cpu_seconds([pid], children=False)
        self.last.update(seen)
        return sum(seen.values())

    def loop(self):
        while not self.stop_flag.wait(0.02):
            self.sample()

    def stop(self):
        self.stop_flag.set()
        self.thread.join()
        self.sample()
        return sum(self.last.values()) - self.before


def read_line(stream, seconds):
    """One line from a pipe, or None when none came within `seconds`."""
    ready, _, _ = select.select([stream], [], [], seconds)
    return stream.readline() if ready else None


class Strace:
    """Counts the system calls of a process tree while it runs (strace -c -f)."""

    def __init__(self, pids, out):
        self.out = out
        args = ["strace", "-f", "-c", "-o", str(out)]
        for pid in pids:
            args += ["-p", str(pid)]
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        # Every process (and thread) says when it is attached.
        deadline = time.monotonic() + 5
        attached = 0
        while attached < len(pids) and time.monotonic() < deadline:
            line = read_line(self.proc.stderr, deadline - time.monotonic())
            if not line:
                break
            attached += "attached" in line

    def stop(self):
        """{"total": calls, "calls": {name: calls}} of the time it was attached."""
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        calls = {}
        total = None
        try:
            text = self.out.read_text()
        except OSError:
            return {}
        for line in text.splitlines():
            fields = line.split()
            if len(fields) < 5 or not fields[0].replace(".", "").isdigit():
                continue
            # % time, seconds, usecs/call, calls, [errors,] name
            try:
                count = int(fields[3])
            except ValueError:
                continue
            if fields[-1] == "total":
                total = count
            else:
                calls[fields[-1]] = count
        return {"total": total if total is not None else sum(calls.values()), "calls": calls}


# --- Servers ---------------------------------------------------------------------


class Server:
    name = "?"

    def __init__(self, work, data, tls=None):
        self.tls = tls  # (certificate, key) for FTPS, or None
        self.work = work / self.name
        self.work.mkdir(parents=True, exist_ok=True)
        self.data = data
        self.port = free_port()
        self.proc = None
        self.log_path = self.work / "server-output.txt"

    def command(self):
        raise NotImplementedError

    def environment(self):
        return dict(os.environ)

    def start(self):
        with open(self.log_path, "wb") as out:
            self.proc = subprocess.Popen(self.command(), cwd=self.work, env=self.environment(),
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                         start_new_session=True)
        _started.append(self)
        self.wait_ready()

    def output(self):
        try:
            return self.log_path.read_text(errors="replace")[-3000:]
        except OSError:
            return ""

    def wait_ready(self):
        deadline = time.monotonic() + READY_TIMEOUT
        last = None
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.name} ended during start-up with status "
                                   f"{self.proc.returncode}:\n{self.output()}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=2) as probe:
                    probe.settimeout(5)
                    data = b""
                    while not data.endswith(b"\n") or data[3:4] == b"-":
                        chunk = probe.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                        if b"\n220 " in data or data.startswith(b"220 "):
                            break
                    if data.startswith(b"220"):
                        return
                    last = f"greeting {data!r}"
            except OSError as error:
                last = error
            time.sleep(0.1)
        raise RuntimeError(f"{self.name} not ready on port {self.port} ({last}):\n{self.output()}")

    def pids(self):
        return process_tree(self.proc.pid) if self.proc and self.proc.poll() is None else []

    def stop(self):
        if self.proc is None:
            return
        pids = self.pids()
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=STOP_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=STOP_TIMEOUT)
        # Session processes of forking servers may outlive their listener.
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
        if self in _started:
            _started.remove(self)
        self.proc = None


class Velto(Server):
    name = "velto"

    def __init__(self, work, data, bin_dir, tls=None):
        super().__init__(work, data, tls)
        self.folder = self.work / "bin"
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir()
        for item in bin_dir.iterdir():
            if item.name == "velto" or ".so" in item.name:
                shutil.copy2(item, self.folder / item.name)
        # Default settings except the port, all addresses and MaxUsers. A session
        # keeps its slot until its connection's linger delay (1 s) has passed
        # after the client closed it, so the log-on test holds about one
        # second's worth of log-ons at once: the limit must lie above that.
        ini = ("[FTP Settings]\r\n"
               f"FTPPort={self.port}\r\n"
               "FTPBindToIP=-1\r\n"
               f"MaxUsers={VELTO_MAX_USERS}\r\n")
        if tls:
            ini += f"TLSCertificateFile={tls[0]}\r\nTLSKeyFile={tls[1]}\r\n"
        (self.folder / "Velto.ini").write_bytes(ini.encode("latin-1"))
        account = {"UserID": USER, "Password": PASSWORD, "AllowConcurrentLogons": True,
                   "DefaultDirectory": str(data) + "/"}
        (self.folder / "Velto.usr").write_bytes(user_file_bytes([account], str(data) + "/"))

    def command(self):
        return [str(self.folder / "velto")]

    def environment(self):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        return env


class Vsftpd(Server):
    name = "vsftpd"

    def command(self):
        empty = self.work / "empty"
        empty.mkdir(exist_ok=True)
        os.chmod(empty, 0o755)
        low, high = PASSIVE_RANGES[self.name]
        config = "\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1", f"listen_port={self.port}",
            "background=NO", "anonymous_enable=NO", "local_enable=YES", "write_enable=YES",
            "local_umask=022", "pasv_enable=YES", f"pasv_min_port={low}", f"pasv_max_port={high}",
            "max_clients=2000", "max_per_ip=2000", "connect_from_port_20=NO",
            "xferlog_enable=NO", "syslog_enable=NO", f"vsftpd_log_file={self.work / 'vsftpd.log'}",
            "pam_service_name=vsftpd", f"secure_chroot_dir={empty}",
            "use_localtime=YES", "seccomp_sandbox=NO",
        ])
        if self.tls:
            # Its built-in cipher list (DES-CBC3-SHA) leaves TLS 1.2 no
            # cipher OpenSSL 3 still offers; session reuse stays required.
            config += "\n" + "\n".join([
                "ssl_enable=YES", f"rsa_cert_file={self.tls[0]}", f"rsa_private_key_file={self.tls[1]}",
                "ssl_ciphers=HIGH", "require_ssl_reuse=YES", "ssl_request_cert=NO"])
        else:
            config += "\nssl_enable=NO"
        config += "\n"
        path = self.work / "vsftpd.conf"
        path.write_text(config)
        os.chmod(path, 0o600)  # vsftpd refuses a configuration others can write
        return ["/usr/sbin/vsftpd", str(path)]


class PureFtpd(Server):
    name = "pure-ftpd"

    def __init__(self, work, data, root, tls=None):
        super().__init__(work, data, tls)
        self.root = root

    def command(self):
        low, high = PASSIVE_RANGES[self.name]
        tls = ["-Y", "1", "-2", f"{self.tls[0]},{self.tls[1]}"] if self.tls else []
        return [str(self.root / "usr" / "sbin" / "pure-ftpd"),
                "-S", f"127.0.0.1,{self.port}", "-4", "-l", "unix", "-E", "-H",
                "-c", "2000", "-C", "2000", "-p", f"{low}:{high}", "-f", "none", *tls]

    def environment(self):
        env = dict(os.environ)
        libs = [str(p) for p in (self.root / "usr" / "lib", self.root / "usr" / "lib" / "x86_64-linux-gnu",
                                 self.root / "lib" / "x86_64-linux-gnu") if p.exists()]
        if libs:
            env["LD_LIBRARY_PATH"] = ":".join(libs + [env.get("LD_LIBRARY_PATH", "")]).rstrip(":")
        return env


class Pyftpdlib(Server):
    name = "pyftpdlib"

    def __init__(self, work, data, root):
        super().__init__(work, data)
        self.root = root

    def command(self):
        low, high = PASSIVE_RANGES[self.name]
        return [sys.executable, str(BENCH / "pyftpd_server.py"), str(self.port), str(self.data),
                USER, PASSWORD, str(low), str(high)]

    def environment(self):
        env = dict(os.environ)
        env["PYTHONPATH"] = str(self.root / "usr" / "lib" / "python3" / "dist-packages")
        return env


# --- Measurements ------------------------------------------------------------------


def end_client(proc, last_word=""):
    """Lets a load client go (telling it `last_word` first) and waits for it, killing it when stuck."""
    try:
        if last_word:
            proc.stdin.write(last_word)
        proc.stdin.close()
    except OSError:
        pass
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)


class Bench:
    def __init__(self, client, pattern_path, data, quick, tls=None):
        self.tls = tls  # TLS version of every connection, or None for plain FTP
        self.client = client
        self.pattern_path = pattern_path
        self.data = data
        self.load_seconds = 3 if quick else 10
        self.logon_seconds = 3 if quick else 8
        self.big_limit = 60.0

    def client_cmd(self, server, mode, *extra):
        return [str(self.client), mode, "--port", str(server.port), "--user", USER, "--pass", PASSWORD,
                "--pattern", str(self.pattern_path), *(["--tls", self.tls] if self.tls else []),
                *map(str, extra)]

    def run_client(self, server, mode, *extra, timeout):
        cmd = self.client_cmd(server, mode, *extra)
        try:
            result = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            return {"error": f"load client did not finish within {timeout} s"}
        line = result.stdout.strip().splitlines()[-1] if result.stdout.strip() else ""
        try:
            return json.loads(line)
        except json.JSONDecodeError:
            return {"error": f"load client status {result.returncode}: {result.stderr.strip()[-500:]}"}

    def run_gated(self, server, mode, *extra, timeout, trace=None):
        """A client run measured from outside: the server's CPU seconds (and,
        with `trace`, its system calls) from the client's start to its result."""
        cmd = self.client_cmd(server, mode, "--gate", 1, "--hold", timeout, *extra)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        tracer = None
        try:
            line = read_line(proc.stdout, timeout)
            if not line:
                return {"error": f"load client not ready within {timeout} s: {proc.stderr.read()[-500:] if proc.poll() is not None else ''}"}
            ready = json.loads(line)
            if ready.get("error"):
                return ready
            pids = server.pids()
            if trace is not None:
                try:
                    tracer = Strace(pids, trace)
                except OSError as error:  # no strace: the run goes on uncounted
                    log(f"  strace: {error}")
            cpu_before = cpu_seconds(pids)
            client_before = cpu_seconds([proc.pid])
            proc.stdin.write("go\n")
            proc.stdin.flush()
            line = read_line(proc.stdout, timeout)
            cpu_after = cpu_seconds(server.pids())
            client_after = cpu_seconds([proc.pid])
            calls = tracer.stop() if tracer else None
            tracer = None
            try:
                result = json.loads(line) if line else {"error": f"no result within {timeout} s"}
            except json.JSONDecodeError:
                result = {"error": f"bad result line {line[:200]!r}"}
            result["server_cpu_s"] = cpu_after - cpu_before
            # The load client shares the machine's cores: what it spends
            # bounds the rate any server can reach here.
            result["client_cpu_s"] = client_after - client_before
            if calls:
                result["syscalls"] = calls
            return result
        finally:
            if tracer:
                tracer.stop()
            end_client(proc, "release\n")

    def traced_calls(self, server, mode, folder, notes):
        """System calls per transfer over TRACED_FILES small transfers by one client."""
        out = server.work / f"strace-{mode}.txt"
        r = self.run_gated(server, mode, "--file", folder, "--size", SMALL_SIZE, "--count", SMALL_FILES,
                           "--clients", 1, "--files", TRACED_FILES, "--duration", 120, "--limit", 30,
                           "--timeout-ms", 10000, timeout=180, trace=out)
        calls = r.get("syscalls") or {}
        if r.get("error") or not calls.get("total") or not r.get("ok"):
            notes.append(f"{mode} under strace: {r.get('error') or 'no count'}")
            return None, r
        per_file = {name: n / r["ok"] for name, n in sorted(calls["calls"].items(), key=lambda kv: -kv[1])}
        r["syscalls_per_file"] = per_file
        return calls["total"] / r["ok"], r

    def idle_memory(self, server, notes):
        time.sleep(0.5)
        before_rss, before_pss = memory_kib(server.pids())
        cmd = self.client_cmd(server, "idle", "--sessions", IDLE_SESSIONS, "--hold", 60, "--limit", 60)
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            ready, _, _ = select.select([proc.stdout], [], [], 70)
            if not ready:
                notes.append("idle sessions: the client did not report within 70 s")
                return {}
            report = json.loads(proc.stdout.readline() or b"{}")
            if report.get("errors"):
                notes.append(f"idle sessions: {report['errors']} failed log-ons: {report.get('error_samples')}")
            opened = int(report.get("sessions", 0))
            if opened == 0:
                return {}
            time.sleep(1.0)  # let forked session processes settle
            after_rss, after_pss = memory_kib(server.pids())
            processes = len(server.pids())
            return {"idle_sessions": opened, "idle_processes": processes,
                    "idle_baseline_rss_kib": before_rss, "idle_rss_kib": after_rss,
                    "idle_kib_per_session": (after_rss - before_rss) / opened,
                    "idle_pss_kib_per_session": (after_pss - before_pss) / opened}
        finally:
            end_client(proc)

    def measure(self, server):
        figures, notes = {}, []

        def note_errors(test, result):
            if result.get("error"):
                notes.append(f"{test}: {result['error']}")
            elif result.get("errors"):
                notes.append(f"{test}: {int(result['errors'])} failed operations, e.g. {result.get('error_samples')}")

        # Connections a phase closes are still being torn down right after
        # it (lingering closes, exiting session processes); a pause keeps
        # that work out of the next phase's figures, for every server alike.
        def settle():
            time.sleep(SETTLE_SECONDS)

        log(f"  idle memory ({IDLE_SESSIONS} sessions)")
        figures.update(self.idle_memory(server, notes))
        settle()

        log("  log-ons")
        r = self.run_client(server, "logon", "--clients", 20, "--duration", self.logon_seconds,
                            "--timeout-ms", 10000, timeout=self.logon_seconds + 60)
        note_errors("log-ons", r)
        if r.get("ok"):
            figures["logons_per_s"] = r["per_s"]
        figures["logons_raw"] = r

        settle()
        log(f"  LIST of {LIST_FILES} files")
        r = self.run_client(server, "list", "--file", "list10k", "--runs", 5, "--limit", 30, timeout=200)
        note_errors("LIST", r)
        times = r.get("seconds") or []
        if times and len(times) == 5:
            figures["list_10k_s"] = statistics.median(times)
            if int(r.get("lines", 0)) < LIST_FILES:
                notes.append(f"LIST: {int(r.get('lines', 0))} lines for {LIST_FILES} files")
        figures["list_raw"] = r

        settle()
        log("  4 KiB downloads")
        r = self.run_gated(server, "smallget", "--file", "small", "--size", SMALL_SIZE, "--count", SMALL_FILES,
                           "--clients", 20, "--duration", self.load_seconds, "--limit", 30,
                           "--timeout-ms", 10000, timeout=self.load_seconds + 90)
        note_errors("4 KiB downloads", r)
        if r.get("ok"):
            figures["small_get_per_s"] = r["per_s"]
            figures["small_get_p99_ms"] = r["p99_ms"]
            per_core(figures, "small_get", r)
        figures["small_get_raw"] = r
        settle()
        log(f"  4 KiB downloads under strace ({TRACED_FILES}, one client)")
        figures["small_get_syscalls_per_file"], figures["small_get_traced"] = \
            self.traced_calls(server, "smallget", "small", notes)

        settle()
        log("  4 KiB uploads")
        updir = self.data / f"up-{server.name}"
        updir.mkdir(exist_ok=True)
        owner = pwd.getpwnam(USER)
        os.chown(updir, owner.pw_uid, owner.pw_gid)
        r = self.run_gated(server, "smallput", "--file", updir.name, "--size", SMALL_SIZE, "--count", 100,
                           "--clients", 20, "--duration", self.load_seconds, "--limit", 30,
                           "--timeout-ms", 10000, timeout=self.load_seconds + 90)
        note_errors("4 KiB uploads", r)
        if r.get("ok"):
            figures["small_put_per_s"] = r["per_s"]
            figures["small_put_p99_ms"] = r["p99_ms"]
            per_core(figures, "small_put", r)
            bad = [p.name for p in updir.iterdir() if p.stat().st_size not in (0, SMALL_SIZE)]
            if bad:
                notes.append(f"4 KiB uploads: {len(bad)} stored files have a wrong size, e.g. {bad[:3]}")
        figures["small_put_raw"] = r
        settle()
        log(f"  4 KiB uploads under strace ({TRACED_FILES}, one client)")
        figures["small_put_syscalls_per_file"], figures["small_put_traced"] = \
            self.traced_calls(server, "smallput", updir.name, notes)
        shutil.rmtree(updir, ignore_errors=True)

        return figures, notes

    def big_transfers(self, servers, notes):
        """1 GiB downloads and uploads, the servers taking turns run by run.

        One transfer takes well under a second on a fast server, and this
        machine has slow spells: measured one server after the other, a
        spell would fall on one server's runs only. Taking turns spreads it,
        and the median of the runs leaves it out. Returns {name: figures}."""
        runs = {server.name: {"download": [], "upload": []} for server in servers}
        failed = set()
        for turn in range(BIG_RUNS):
            order = servers[turn % len(servers):] + servers[:turn % len(servers)]
            for server in order:
                if server.name in failed:
                    continue
                r = self.run_gated(server, "get", "--file", "big.bin", "--size", BIG_SIZE,
                                   "--limit", self.big_limit, timeout=self.big_limit + 60)
                runs[server.name]["download"].append(r)
                target = self.data / f"bigup-{server.name}.bin"
                u = self.run_gated(server, "put", "--file", target.name, "--size", BIG_SIZE,
                                   "--limit", self.big_limit, "--source", self.data / "big.bin",
                                   timeout=self.big_limit + 60)
                if not u.get("error"):
                    problem = self.check_upload(target)
                    if problem:
                        u["error"] = problem
                try:
                    target.unlink()
                except OSError:
                    pass
                runs[server.name]["upload"].append(u)
                for what, result in (("download", r), ("upload", u)):
                    if result.get("error"):
                        notes.setdefault(server.name, []).append(f"1 GiB {what}: {result['error']}")
                        failed.add(server.name)
        figures = {}
        for name, done in runs.items():
            f = figures.setdefault(name, {})
            for what in ("download", "upload"):
                f[f"{what}_raw"] = done[what]
                if name not in failed and len(done[what]) == BIG_RUNS:
                    f[f"{what}_mib_s"] = statistics.median(r["mib_per_s"] for r in done[what])
                    f[f"{what}_mib_per_cpu_s"] = mib_per_core(done[what])
        return figures

    def check_upload(self, path):
        """None when the stored file has the right size and samples match the pattern."""
        try:
            size = path.stat().st_size
        except OSError as error:
            return f"stored file missing ({error})"
        if size != BIG_SIZE:
            return f"stored file has {size} bytes, not {BIG_SIZE}"
        pattern = self.pattern_path.read_bytes()
        with open(path, "rb") as fh:
            for block in (0, 1, 511, 1023):
                fh.seek(block * MIB)
                if fh.read(MIB) != pattern:
                    return f"stored file differs from what was sent in MiB {block}"
        return None


def ftps_section(bench, servers):
    """FTPS: 1 GiB downloads and uploads (the servers taking turns, as in the
    plain section), then 4 KiB downloads and uploads with 20 clients, each
    server in turn. Returns ({name: figures}, {name: notes})."""
    notes = {}
    figures = {name: {f"ftps_{key}": value for key, value in f.items()}
               for name, f in bench.big_transfers(servers, notes).items()}
    owner = pwd.getpwnam(USER)
    for server in servers:
        f = figures.setdefault(server.name, {})
        updir = bench.data / f"ftps-up-{server.name}"
        updir.mkdir(exist_ok=True)
        os.chown(updir, owner.pw_uid, owner.pw_gid)
        for what, mode, folder in (("get", "smallget", "small"), ("put", "smallput", updir.name)):
            time.sleep(SETTLE_SECONDS)
            r = bench.run_gated(server, mode, "--file", folder, "--size", SMALL_SIZE, "--count", SMALL_FILES,
                                "--clients", 20, "--duration", bench.load_seconds, "--limit", 30,
                                "--timeout-ms", 10000, timeout=bench.load_seconds + 90)
            if r.get("error") or r.get("errors"):
                notes.setdefault(server.name, []).append(
                    f"FTPS 4 KiB {what}: {r.get('error') or str(int(r['errors'])) + ' failed, e.g. ' + r.get('error_samples', '')}")
            if r.get("ok"):
                f[f"ftps_small_{what}_per_s"] = r["per_s"]
                f[f"ftps_small_{what}_p99_ms"] = r["p99_ms"]
                per_core(f, f"ftps_small_{what}", r)
            f[f"ftps_small_{what}_raw"] = r
        shutil.rmtree(updir, ignore_errors=True)
    return figures, notes


def per_core(figures, prefix, r):
    """Files per server core-second and server CPU per 1,000 files of a load run."""
    cpu = r.get("server_cpu_s")
    if cpu and r.get("ok"):
        figures[f"{prefix}_files_per_cpu_s"] = r["ok"] / cpu
        figures[f"{prefix}_cpu_s_per_1000"] = cpu / r["ok"] * 1000


def mib_per_core(runs):
    """MiB moved per server CPU second, the median over the runs."""
    rates = [r["bytes"] / MIB / r["server_cpu_s"] for r in runs if r.get("server_cpu_s")]
    return statistics.median(rates) if rates else None


def disk_uploads(servers, source, data, notes):
    """1 GiB uploads with curl into a disk folder, the servers taking turns.

    The folder is bind-mounted into the served tree as disk/, so every server
    reaches it by the same path. Each stored file is deleted and the disk
    synced before the next run, so no run inherits another's write-back.
    Returns {name: figures}."""
    mount_point = data / "disk"
    DISK_FOLDER.mkdir(parents=True, exist_ok=True)
    mount_point.mkdir(exist_ok=True)
    owner = pwd.getpwnam(USER)
    for folder in (DISK_FOLDER, mount_point):
        os.chown(folder, owner.pw_uid, owner.pw_gid)
    mounted = run(["mount", "--bind", str(DISK_FOLDER), str(mount_point)], check=False)
    if mounted.returncode != 0:
        notes.append(f"disk uploads skipped: cannot bind-mount {DISK_FOLDER} ({mounted.stderr.strip()[:200]})")
        return {}
    os.chown(mount_point, owner.pw_uid, owner.pw_gid)
    runs = {server.name: [] for server in servers}
    try:
        for turn in range(DISK_RUNS):
            # Alternate who goes first, so neither always follows the other.
            for server in (servers if turn % 2 == 0 else list(reversed(servers))):
                target = f"disk/curl-{server.name}.bin"
                url = f"ftp://{USER}:{PASSWORD}@127.0.0.1:{server.port}/{target}"
                watch = CpuWatch(server.pids)
                result = run(["curl", "-sS", "--max-time", "120", "-T", str(source), url, "-o", "/dev/null",
                              "-w", "%{time_total} %{size_upload}"], timeout=150, check=False)
                cpu = watch.stop()
                try:
                    seconds, size = (float(v) for v in result.stdout.split()[:2])
                except ValueError:
                    seconds, size = 0.0, 0.0
                if result.returncode != 0 or size != BIG_SIZE or seconds <= 0:
                    notes.append(f"disk upload [{server.name}]: curl status {result.returncode}, "
                                 f"{int(size)} bytes: {result.stderr.strip()[:200]}")
                else:
                    runs[server.name].append({"mib_per_s": size / MIB / seconds, "seconds": seconds,
                                              "server_cpu_s": cpu})
                try:
                    (DISK_FOLDER / f"curl-{server.name}.bin").unlink()
                except OSError:
                    pass
                os.sync()
                time.sleep(1.0)
    finally:
        run(["umount", str(mount_point)], check=False)
        try:
            DISK_FOLDER.rmdir()
        except OSError:
            pass
    figures = {}
    for name, done in runs.items():
        if len(done) == DISK_RUNS:
            figures[name] = {"disk_upload_mib_s": statistics.median(r["mib_per_s"] for r in done),
                             "disk_upload_mib_per_cpu_s": statistics.median(
                                 BIG_SIZE / MIB / r["server_cpu_s"] for r in done if r["server_cpu_s"] > 0)
                             if all(r["server_cpu_s"] > 0 for r in done) else None,
                             "disk_upload_raw": done}
    return figures


# --- Report ----------------------------------------------------------------------


def ratios(results):
    """Velto's figure divided by the best of the others, per metric."""
    out = {}
    velto = results.get("velto", {}).get("figures", {})
    for key, _, _, higher, _ in METRICS:
        others = [r["figures"][key] for name, r in results.items()
                  if name != "velto" and key in r.get("figures", {}) and r["figures"][key] is not None]
        if velto.get(key) is None or not others:
            continue
        best = max(others) if higher else min(others)
        best_name = next(name for name, r in results.items()
                         if name != "velto" and r.get("figures", {}).get(key) == best)
        ratio = velto[key] / best if best else None
        met = None
        if ratio is not None:
            met = ratio >= 1.0 if higher else ratio <= 1.0
        out[key] = {"ratio": ratio, "best": best, "best_server": best_name, "target_met": met}
    return out


def print_table(results, rel, order):
    names = [n for n in order if n in results]
    width = 34
    header = f"{'':{width}} {'unit':>7} " + " ".join(f"{n:>11}" for n in names) + f" {'Velto/best':>11}"
    log("\n" + header)
    log("-" * len(header))
    for key, label, unit, higher, decimals in METRICS:
        cells = []
        for n in names:
            value = results[n].get("figures", {}).get(key)
            cells.append(f"{value:>11,.{decimals}f}" if value is not None else f"{'failed':>11}")
        r = rel.get(key)
        ratio = f"{r['ratio']:>10.2f}x" if r and r["ratio"] is not None else f"{'-':>11}"
        mark = ""
        if r and r["target_met"] is not None:
            mark = "" if r["target_met"] else "  (behind " + r["best_server"] + ")"
        log(f"{label:{width}} {unit:>7} " + " ".join(cells) + f" {ratio}{mark}")
    log("Ratios: rates are better above 1.0, times, latencies and memory below 1.0.")
    velto = results.get("velto", {}).get("figures", {})
    if "idle_kib_per_session" in velto:
        v = velto["idle_kib_per_session"]
        log(f"Velto idle memory per session: {v:.1f} KiB (target: at most 16 KiB) - "
            + ("met" if v <= 16 else "missed"))
    for n in names:
        for text in results[n].get("notes", []):
            log(f"note [{n}]: {text}")
        if results[n].get("failed"):
            log(f"note [{n}]: {results[n]['failed']}")


def print_ftps_table(results, order):
    """Each server's FTPS figure and its ratio to the best of all of them."""
    names = [n for n in order if results.get(n, {}).get("ftps")]
    if not names:
        return
    width = 34
    header = f"{'FTPS (TLS ' + FTPS_VERSION + ')':{width}} {'unit':>7} " + " ".join(f"{n:>18}" for n in names)
    log("\n" + header)
    log("-" * len(header))
    for key, label, unit, higher, decimals in FTPS_METRICS:
        values = {n: results[n]["ftps"].get(key) for n in names}
        known = [v for v in values.values() if v]
        best = (max(known) if higher else min(known)) if known else None
        cells = []
        for n in names:
            v = values[n]
            cells.append(f"{v:>10,.{decimals}f} ({v / best:4.2f})" if v and best else f"{'failed':>18}")
        log(f"{label:{width}} {unit:>7} " + " ".join(cells))
    log("In brackets: the figure divided by the best server's (rates: best is highest, times: lowest).")
    for n in names:
        for text in results[n].get("ftps_notes", []):
            log(f"note [{n}, FTPS]: {text}")


# --- Main --------------------------------------------------------------------------


def stop_all():
    for server in list(_started):
        try:
            server.stop()
        except Exception as error:  # keep stopping the others
            print(f"stopping {server.name}: {error}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", type=Path, default=REPO / "build",
                        help="build folder: its bin/ is Velto, the client, unpacked servers and results go here")
    parser.add_argument("--bin", type=Path, help="folder holding velto and its libraries (default BUILD/bin)")
    parser.add_argument("--out", type=Path, help="JSON results (default BUILD/bench-results.json)")
    parser.add_argument("--data", type=Path, default=Path("/dev/shm/velto-bench"),
                        help="tmpfs folder for the served files (removed afterwards)")
    parser.add_argument("--servers", default="velto,vsftpd,pure-ftpd,pyftpdlib")
    parser.add_argument("--quick", action="store_true", help="3 s load phases (a smoke run)")
    parser.add_argument("--skip", default="",
                        help="phases to leave out (comma-separated): plain (every FTP phase), disk, ftps")
    args = parser.parse_args()

    if os.geteuid() != 0:
        sys.exit("the benchmark needs root: it installs packages, creates a local user and runs vsftpd")
    build_dir = args.build_dir.resolve()
    bin_dir = (args.bin or build_dir / "bin").resolve()
    out_path = (args.out or build_dir / "bench-results.json").resolve()
    wanted = [s.strip() for s in args.servers.split(",") if s.strip()]
    if "velto" in wanted and not (bin_dir / "velto").is_file():
        sys.exit(f"no velto in {bin_dir}: run `make build` or give --bin")

    atexit.register(stop_all)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda *_: sys.exit(1))

    root = install_servers(build_dir / "bench-servers")
    client = build_client(build_dir / "bench-client")
    work = Path(tempfile.mkdtemp(prefix="velto-bench-"))
    data = args.data.resolve()
    data_root = data
    data = data_root / "home"
    results = {}
    started_at = time.monotonic()
    try:
        uid, gid = prepare_user(data)
        pattern_path = data_root / "pattern.bin"
        data_root.mkdir(parents=True, exist_ok=True)
        os.chmod(data_root, 0o755)
        prepare_data(data, pattern_path, uid, gid)
        bench = Bench(client, pattern_path, data, args.quick)
        makers = {
            "velto": lambda tls=None: Velto(work, data, bin_dir, tls),
            "vsftpd": lambda tls=None: Vsftpd(work, data, tls),
            "pure-ftpd": lambda tls=None: PureFtpd(work, data, root, tls),
            "pyftpdlib": lambda: Pyftpdlib(work, data, root),
        }
        skip = {s.strip() for s in args.skip.split(",")}
        for name in wanted if "plain" not in skip else ():
            if name not in makers:
                log(f"unknown server {name}, skipped")
                continue
            log(f"{name}:")
            server = None
            try:
                server = makers[name]()
                server.start()
                figures, notes = bench.measure(server)
                if server.proc is not None and server.proc.poll() is not None:
                    notes.append(f"the server ended during the run with status {server.proc.returncode}: "
                                 f"{server.output()[-500:]}")
                results[name] = {"port": server.port, "figures": figures, "notes": notes}
            except Exception as error:
                log(f"  {name} could not be measured: {error}")
                results[name] = {"figures": {}, "notes": [], "failed": str(error)}
            finally:
                if server is not None:
                    server.stop()
        # Large transfers: every server up at once, taking turns.
        names = [n for n in wanted if n in makers and not results.get(n, {}).get("failed")]
        if names and "plain" not in skip:
            log(f"1 GiB downloads and uploads, the servers taking turns ({BIG_RUNS} runs each)")
            servers = []
            notes = {}
            try:
                for name in names:
                    server = makers[name]()
                    server.start()
                    servers.append(server)
                for name, figures in bench.big_transfers(servers, notes).items():
                    results[name]["figures"].update(figures)
                if "disk" not in skip:
                    log(f"1 GiB uploads with curl to a disk folder, taking turns ({DISK_RUNS} runs each)")
                    disk_notes = []
                    for name, figures in disk_uploads(servers, data / "big.bin", data, disk_notes).items():
                        results[name]["figures"].update(figures)
                    results[names[0]]["notes"].extend(disk_notes)
            except Exception as error:
                results[names[0]]["notes"].append(f"large transfers failed: {error}")
            finally:
                for server in servers:
                    server.stop()
            for name, texts in notes.items():
                results[name]["notes"].extend(texts)
        # FTPS: the same certificate for every server, the same client.
        names = [n for n in wanted if n in FTPS_SERVERS and not results.get(n, {}).get("failed")]
        if names and "ftps" not in skip:
            log(f"FTPS (TLS {FTPS_VERSION}): 1 GiB transfers taking turns ({BIG_RUNS} runs each), "
                "4 KiB files with 20 clients")
            tls = write_certificate(work, "bench")
            ftps_bench = Bench(client, pattern_path, data, args.quick, tls=FTPS_VERSION)
            servers = []
            try:
                for name in names:
                    server = makers[name](tls)
                    server.start()
                    servers.append(server)
                figures, notes = ftps_section(ftps_bench, servers)
                for name in names:
                    entry = results.setdefault(name, {"figures": {}, "notes": []})
                    entry["ftps"] = figures.get(name, {})
                    entry["ftps_notes"] = notes.get(name, [])
            except Exception as error:
                results.setdefault(names[0], {"figures": {}, "notes": []})["notes"].append(f"FTPS failed: {error}")
            finally:
                for server in servers:
                    server.stop()
    finally:
        stop_all()
        shutil.rmtree(data_root, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)

    rel = ratios(results)
    if any(r.get("figures") for r in results.values()):
        print_table(results, rel, wanted)
    print_ftps_table(results, wanted)
    report = {
        "host": {"machine": host_platform.machine(), "kernel": host_platform.release(),
                 "cpus": os.cpu_count()},
        "settings": {"big_file_bytes": BIG_SIZE, "small_file_bytes": SMALL_SIZE, "clients": 20,
                     "load_seconds": bench.load_seconds, "logon_seconds": bench.logon_seconds,
                     "idle_sessions": IDLE_SESSIONS, "list_files": LIST_FILES, "big_runs": BIG_RUNS,
                     "velto_max_users": VELTO_MAX_USERS, "ftps_tls_version": FTPS_VERSION},
        "seconds_total": time.monotonic() - started_at,
        "servers": results,
        "velto_vs_best": rel,
    }
    out_path.parent.mkdir(parents=True, exist_ok=True)
    out_path.write_text(json.dumps(report, indent=2) + "\n")
    log(f"\nResults written to {out_path} (whole run {report['seconds_total']:.0f} s)")


if __name__ == "__main__":
    main()
