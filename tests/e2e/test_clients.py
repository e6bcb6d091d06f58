"""The client matrix: curl, lftp, wget and Python's ftplib against the real
server, each as a plain and as a confined account.

Every operation a client offers runs once per account and its result is
checked byte for byte on disk. The control connection goes through a relay
that keeps every command and reply: a command the server rejects as unknown,
unimplemented or malformed (500, 501, 502, 504) means the client had to fall
back, and fails the operation as much as a wrong byte or a warning does.
"""

import ftplib
import io
import os
import random
import re
import selectors
import shutil
import socket
import subprocess
import threading
import unittest
from pathlib import Path

from velto_harness import VeltoTestCase

PASSWORD = "secret"
ACCOUNTS = {
    "plain": {"LimitToDefaultDirectory": False},
    "confined": {"LimitToDefaultDirectory": True},
}

_random = random.Random(20240601)
TREE = {
    "hello.txt": b"Hello from the matrix.\n",
    "data.bin": _random.randbytes(300_000),
    "sub/a.txt": b"alpha\n",
    "sub/b.txt": b"bravo\r\n",
    "sub/c.bin": _random.randbytes(5_000),
    "sub/deeper/d.txt": b"delta\n",
}
UPLOAD = _random.randbytes(200_000)
PARTIAL = 100_000
SUB_NAMES = {"a.txt", "b.txt", "c.bin", "deeper"}
CLIENT_TIMEOUT = 60
REJECTED = re.compile(r"^(500|501|502|504)[ -]")
WARNING = re.compile(r"warn|error|fail|unsupported|not implemented|fall(ing)? ?back", re.IGNORECASE)


def write_tree(root, tree):
    for name, data in tree.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def read_tree(root):
    """{relative path: bytes} of every file under root."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


class ControlRecorder:
    """A relay on 127.0.0.1 in front of the server's control port that keeps
    every line each side sends, per connection."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.lines = []  # (connection number, "C" or "S", text)
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.thread.join(timeout=10)

    def mark(self):
        with self.lock:
            return len(self.lines)

    def rejected_since(self, mark):
        """(command, reply) for each reply since `mark` that rejects a command."""
        with self.lock:
            lines = self.lines[mark:]
        found = []
        last_command = {}
        for number, side, text in lines:
            if side == "C":
                last_command[number] = text
            elif REJECTED.match(text):
                found.append((last_command.get(number, "(none)"), text))
        return found

    def _run(self):
        selector = selectors.DefaultSelector()
        selector.register(self.listener, selectors.EVENT_READ)
        peers, pending, count = {}, {}, 0
        try:
            while not self.stopping.is_set():
                for key, _ in selector.select(timeout=0.1):
                    sock = key.fileobj
                    if sock is self.listener:
                        try:
                            client, _ = self.listener.accept()
                        except BlockingIOError:
                            continue
                        server = socket.create_connection(("127.0.0.1", self.server_port), timeout=10)
                        count += 1
                        for a, b, side in ((client, server, "C"), (server, client, "S")):
                            a.setblocking(True)
                            peers[a] = (b, count, side)
                            pending[a] = b""
                            selector.register(a, selectors.EVENT_READ)
                        continue
                    other, number, side = peers[sock]
                    try:
                        data = sock.recv(65536)
                    except OSError:
                        data = b""
                    if data:
                        # Kept before it is passed on: whatever a client saw
                        # is on record by the time it ends.
                        self._keep(sock, number, side, pending, data)
                        try:
                            other.sendall(data)
                        except OSError:
                            pass
                        continue
                    for s in (sock, other):
                        if s in peers:
                            selector.unregister(s)
                            del peers[s]
                            s.close()
        finally:
            for s in list(peers):
                s.close()
            selector.close()
            self.listener.close()

    def _keep(self, sock, number, side, pending, data):
        buffer = pending[sock] + data
        *complete, pending[sock] = buffer.split(b"\n")
        with self.lock:
            for line in complete:
                text = line.rstrip(b"\r").decode("latin-1")
                if side == "C" and text.upper().startswith("PASS "):
                    text = "PASS ****"
                self.lines.append((number, side, text))


class ClientMatrixTest(VeltoTestCase):
    def setUp(self):
        super().setUp()
        self.homes = {}
        users = []
        for name, rights in ACCOUNTS.items():
            home = self.temp_dir()
            write_tree(home, TREE)
            self.homes[name] = home
            users.append(dict(rights, UserID=name, Password=PASSWORD, DefaultDirectory=str(home),
                              AllowConcurrentLogons=True))
        self.srv = self.server(users=users)
        self.relay = ControlRecorder(self.srv.port)
        self.addCleanup(self.relay.close)

    # Running each operation ---------------------------------------------------------

    def matrix(self, client, operations):
        """Runs every operation for every account, each as its own subtest."""
        for account in ACCOUNTS:
            for name, operation in operations.items():
                with self.subTest(client=client, account=account, operation=name):
                    mark = self.relay.mark()
                    work = self.temp_dir()
                    operation(account, self.homes[account], work)
                    rejected = self.relay.rejected_since(mark)
                    self.assertEqual(rejected, [], f"{client} fell back after these replies")

    def run_client(self, argv, cwd, output_is_data=False):
        """Runs a client program (bounded); it must succeed without a warning."""
        result = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=CLIENT_TIMEOUT,
                                stdin=subprocess.DEVNULL)
        out = result.stdout.decode("latin-1")
        err = result.stderr.decode("latin-1")
        self.assertEqual(result.returncode, 0, f"{argv[0]} failed:\n{out[-2000:]}\n{err[-2000:]}")
        texts = (err,) if output_is_data else (out, err)
        for text in texts:
            self.assertIsNone(WARNING.search(text), f"{argv[0]} warned:\n{text[-2000:]}")
        return out

    def url(self, account, path=""):
        return f"ftp://{account}:{PASSWORD}@127.0.0.1:{self.relay.port}/{path}"

    def assert_listing_names(self, names):
        self.assertEqual(set(names) - {".", ".."}, SUB_NAMES)

    @staticmethod
    def listing_names(text):
        """The last field of each line of a LIST answer."""
        return [line.split()[-1] for line in text.splitlines() if line.strip()]

    # curl -------------------------------------------------------------------------

    def test_curl(self):
        def curl(work, *args, output_is_data=False):
            return self.run_client(["curl", "-sS", "--max-time", str(CLIENT_TIMEOUT), *args], work, output_is_data)

        def log_on(account, home, work):
            names = self.listing_names(curl(work, self.url(account), output_is_data=True))
            self.assertIn("hello.txt", names)

        def list_subfolder(account, home, work):
            self.assert_listing_names(self.listing_names(curl(work, self.url(account, "sub/"), output_is_data=True)))
            self.assert_listing_names(curl(work, "--list-only", self.url(account, "sub/"), output_is_data=True).split())

        def navigate(account, home, work):
            for method in ("multicwd", "singlecwd", "nocwd"):
                curl(work, "--ftp-method", method, "-o", method, self.url(account, "sub/deeper/d.txt"))
                self.assertEqual((work / method).read_bytes(), TREE["sub/deeper/d.txt"], method)

        def download(account, home, work):
            curl(work, "-o", "data.bin", self.url(account, "data.bin"))
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])
            # Active mode: curl offers EPRT first.
            curl(work, "--ftp-port", "127.0.0.1", "-o", "active.bin", self.url(account, "data.bin"))
            self.assertEqual((work / "active.bin").read_bytes(), TREE["data.bin"])

        def upload(account, home, work):
            (work / "up.bin").write_bytes(UPLOAD)
            curl(work, "-T", "up.bin", self.url(account, "sub/"))
            self.assertEqual((home / "sub/up.bin").read_bytes(), UPLOAD)

        def resume_download(account, home, work):
            (work / "data.bin").write_bytes(TREE["data.bin"][:PARTIAL])
            curl(work, "-C", "-", "-o", "data.bin", self.url(account, "data.bin"))
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])

        def resume_upload(account, home, work):
            (home / "resumed.bin").write_bytes(UPLOAD[:PARTIAL])
            (work / "resumed.bin").write_bytes(UPLOAD)
            curl(work, "-C", "-", "-T", "resumed.bin", self.url(account, "resumed.bin"))
            self.assertEqual((home / "resumed.bin").read_bytes(), UPLOAD)

        self.matrix("curl", {"log on": log_on, "list a subfolder": list_subfolder, "navigate": navigate,
                             "download": download, "upload": upload, "resume a download": resume_download,
                             "resume an upload": resume_upload})

    # lftp -------------------------------------------------------------------------

    def test_lftp(self):
        def lftp(account, work, commands, output_is_data=False):
            script = "; ".join([
                "set ftp:ssl-allow no", "set net:max-retries 1", "set net:timeout 15",
                "set net:reconnect-interval-base 1", "set cmd:fail-exit yes",
                f"open -u {account},{PASSWORD} -p {self.relay.port} 127.0.0.1", *commands])
            return self.run_client(["lftp", "-c", script], work, output_is_data)

        def log_on(account, home, work):
            self.assertIn("hello.txt", lftp(account, work, ["cls -1"], output_is_data=True).split())

        def list_subfolder(account, home, work):
            self.assert_listing_names(self.listing_names(lftp(account, work, ["ls sub"], output_is_data=True)))
            names = [os.path.basename(n) for n in lftp(account, work, ["nlist sub"], output_is_data=True).split()]
            self.assert_listing_names(names)

        def navigate(account, home, work):
            lftp(account, work, ["cd sub", "cd deeper", "get d.txt", "cd ..", "cd ..", "get hello.txt"])
            self.assertEqual((work / "d.txt").read_bytes(), TREE["sub/deeper/d.txt"])
            self.assertEqual((work / "hello.txt").read_bytes(), TREE["hello.txt"])

        def download(account, home, work):
            lftp(account, work, ["get data.bin"])
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])

        def upload(account, home, work):
            (work / "up.bin").write_bytes(UPLOAD)
            lftp(account, work, ["put up.bin -o sub/up.bin"])
            self.assertEqual((home / "sub/up.bin").read_bytes(), UPLOAD)

        def resume_download(account, home, work):
            (work / "data.bin").write_bytes(TREE["data.bin"][:PARTIAL])
            lftp(account, work, ["get -c data.bin"])
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])

        def resume_upload(account, home, work):
            (home / "resumed.bin").write_bytes(UPLOAD[:PARTIAL])
            (work / "resumed.bin").write_bytes(UPLOAD)
            lftp(account, work, ["put -c resumed.bin"])
            self.assertEqual((home / "resumed.bin").read_bytes(), UPLOAD)

        def mirror_both_ways(account, home, work):
            lftp(account, work, ["mirror sub down"])
            self.assertEqual(read_tree(work / "down"), read_tree(home / "sub"))
            local = {"one.txt": b"one\n", "two/three.bin": UPLOAD[:7_000], "two/four/five.txt": b"five\n"}
            write_tree(work / "up", local)
            lftp(account, work, ["mirror -R up mirrored"])
            self.assertEqual(read_tree(home / "mirrored"), local)

        def mget(account, home, work):
            lftp(account, work, ["mget sub/*.txt"])
            self.assertEqual(read_tree(work), {"a.txt": TREE["sub/a.txt"], "b.txt": TREE["sub/b.txt"]})

        self.matrix("lftp", {"log on": log_on, "list a subfolder": list_subfolder, "navigate": navigate,
                             "download": download, "upload": upload, "resume a download": resume_download,
                             "resume an upload": resume_upload, "mirror both ways": mirror_both_ways,
                             "mget a wildcard": mget})

    # ftplib -----------------------------------------------------------------------

    def test_ftplib(self):
        def session(account):
            ftp = ftplib.FTP()
            ftp.connect("127.0.0.1", self.relay.port, timeout=CLIENT_TIMEOUT)
            self.addCleanup(ftp.close)
            ftp.login(account, PASSWORD)
            return ftp

        def retr(ftp, name, rest=None):
            out = io.BytesIO()
            ftp.retrbinary("RETR " + name, out.write, rest=rest)
            return out.getvalue()

        def log_on(account, home, work):
            ftp = session(account)
            self.assertIn("hello.txt", [os.path.basename(n) for n in ftp.nlst()])
            ftp.quit()

        def list_subfolder(account, home, work):
            ftp = session(account)
            self.assert_listing_names([os.path.basename(n) for n in ftp.nlst("sub")])
            lines = []
            ftp.dir("sub", lines.append)
            self.assert_listing_names(self.listing_names("\n".join(lines)))
            ftp.quit()

        def navigate(account, home, work):
            ftp = session(account)
            start = ftp.pwd()
            ftp.cwd("sub")
            self.assertEqual(ftp.pwd().rstrip("/"), start.rstrip("/") + "/sub")
            ftp.cwd("deeper")
            self.assertEqual(retr(ftp, "d.txt"), TREE["sub/deeper/d.txt"])
            ftp.voidcmd("CDUP")
            ftp.cwd("..")
            self.assertEqual(ftp.pwd(), start)
            self.assertEqual(retr(ftp, "hello.txt"), TREE["hello.txt"])
            ftp.quit()

        def download(account, home, work):
            ftp = session(account)
            self.assertEqual(retr(ftp, "data.bin"), TREE["data.bin"])
            ftp.quit()

        def upload(account, home, work):
            ftp = session(account)
            ftp.storbinary("STOR sub/up.bin", io.BytesIO(UPLOAD))
            self.assertEqual((home / "sub/up.bin").read_bytes(), UPLOAD)
            ftp.quit()

        def resume_download(account, home, work):
            ftp = session(account)
            ftp.voidcmd("TYPE I")
            self.assertEqual(ftp.size("data.bin"), len(TREE["data.bin"]))
            self.assertEqual(retr(ftp, "data.bin", rest=PARTIAL), TREE["data.bin"][PARTIAL:])
            ftp.quit()

        def resume_upload(account, home, work):
            (home / "resumed.bin").write_bytes(UPLOAD[:PARTIAL])
            ftp = session(account)
            ftp.voidcmd("TYPE I")
            have = ftp.size("resumed.bin")
            self.assertEqual(have, PARTIAL)
            ftp.storbinary("APPE resumed.bin", io.BytesIO(UPLOAD[have:]))
            self.assertEqual((home / "resumed.bin").read_bytes(), UPLOAD)
            ftp.quit()

        def mget(account, home, work):
            # As the classic command-line client does it: the server expands
            # the pattern in NLST.
            ftp = session(account)
            names = ftp.nlst("sub/*.txt")
            got = {os.path.basename(name): retr(ftp, name) for name in names}
            self.assertEqual(got, {"a.txt": TREE["sub/a.txt"], "b.txt": TREE["sub/b.txt"]})
            ftp.quit()

        def read_all(sock):
            sock.settimeout(CLIENT_TIMEOUT)
            chunks = []
            while chunk := sock.recv(65536):
                chunks.append(chunk)
            return b"".join(chunks)

        def retr_over_epsv(ftp):
            port = int(re.search(r"\(\|\|\|(\d+)\|\)", ftp.sendcmd("EPSV")).group(1))
            with socket.create_connection(("127.0.0.1", port), timeout=CLIENT_TIMEOUT) as data:
                ftp.sendcmd("RETR hello.txt")
                got = read_all(data)
            ftp.voidresp()
            self.assertEqual(got, TREE["hello.txt"])

        def retr_over_eprt(ftp):
            with socket.create_server(("127.0.0.1", 0)) as listener:
                listener.settimeout(CLIENT_TIMEOUT)
                ftp.sendcmd(f"EPRT |1|127.0.0.1|{listener.getsockname()[1]}|")
                ftp.sendcmd("RETR hello.txt")
                data, _ = listener.accept()
                with data:
                    got = read_all(data)
            ftp.voidresp()
            self.assertEqual(got, TREE["hello.txt"])

        def set_and_read_time(ftp):
            ftp.sendcmd("MFMT 20200102030405 hello.txt")
            self.assertEqual(ftp.sendcmd("MDTM hello.txt"), "213 20200102030405")

        def machine_listing(ftp):
            self.assertIn("size=%d;" % len(TREE["hello.txt"]), ftp.sendcmd("MLST hello.txt").lower())
            self.assert_listing_names([name for name, _ in ftp.mlsd("sub")])

        def feat_tells_the_truth(account, home, work):
            # Every feature the server announces works when a client uses it
            # (ftplib raises on any refusal).
            ftp = session(account)
            ftp.voidcmd("TYPE I")
            checks = {
                "CLNT": lambda: ftp.sendcmd("CLNT matrix"),
                "EPRT": lambda: retr_over_eprt(ftp),
                "EPSV": lambda: retr_over_epsv(ftp),
                "MDTM": lambda: set_and_read_time(ftp),
                "MFMT": lambda: set_and_read_time(ftp),
                "MLST": lambda: machine_listing(ftp),
                "REST": lambda: self.assertEqual(retr(ftp, "hello.txt", rest=6), TREE["hello.txt"][6:]),
                "SIZE": lambda: self.assertEqual(ftp.size("data.bin"), len(TREE["data.bin"])),
                "UTF8": lambda: ftp.sendcmd("OPTS UTF8 ON"),
            }
            lines = ftp.sendcmd("FEAT").splitlines()
            announced = {line.split()[0].upper() for line in lines[1:-1]}
            self.assertEqual(announced - set(checks), set(), "announced features this test does not try")
            for feature in sorted(announced):
                with self.subTest(feature=feature):
                    checks[feature]()
            ftp.quit()

        self.matrix("ftplib", {"FEAT tells the truth": feat_tells_the_truth, "log on": log_on, "list a subfolder": list_subfolder, "navigate": navigate,
                               "download": download, "upload": upload, "resume a download": resume_download,
                               "resume an upload": resume_upload, "mget a wildcard": mget})

    # wget (downloads only) --------------------------------------------------------

    def test_wget(self):
        def wget(work, *args):
            return self.run_client(["wget", "-nv", "--no-proxy", "--tries=1", f"--timeout={CLIENT_TIMEOUT}",
                                    *args], work)

        def log_on(account, home, work):
            wget(work, "-O", "index.html", self.url(account))
            self.assertIn("hello.txt", (work / "index.html").read_text("latin-1"))

        def list_subfolder(account, home, work):
            wget(work, "--no-remove-listing", "-O", "index.html", self.url(account, "sub/"))
            self.assert_listing_names(self.listing_names((work / ".listing").read_text("latin-1")))

        def navigate(account, home, work):
            wget(work, self.url(account, "sub/deeper/d.txt"))
            self.assertEqual((work / "d.txt").read_bytes(), TREE["sub/deeper/d.txt"])

        def download(account, home, work):
            wget(work, self.url(account, "data.bin"))
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])

        def resume_download(account, home, work):
            (work / "data.bin").write_bytes(TREE["data.bin"][:PARTIAL])
            wget(work, "-c", self.url(account, "data.bin"))
            self.assertEqual((work / "data.bin").read_bytes(), TREE["data.bin"])

        def mget(account, home, work):
            wget(work, self.url(account, "sub/*.txt"))
            self.assertEqual(read_tree(work), {"a.txt": TREE["sub/a.txt"], "b.txt": TREE["sub/b.txt"]})

        self.matrix("wget", {"log on": log_on, "list a subfolder": list_subfolder, "navigate": navigate,
                             "download": download, "resume a download": resume_download,
                             "mget a wildcard": mget})


if __name__ == "__main__":
    unittest.main()
