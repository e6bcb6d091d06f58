"""Data connections, transfers and listings with real clients: ftplib, curl and
lftp, in passive and active mode, plus a raw client for exact texts.

VELTO_E2E_QUEUES=on runs every test with the send and receive queues on
(UseBuffersToSend and UseBuffersToReceive); CTest runs the file both ways."""

import ftplib
import hashlib
import io
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest

from velto_harness import VeltoTestCase, pasv_port

ALICE = {"UserID": "alice", "Password": "secret", "LimitToDefaultDirectory": False,
         "AllowConcurrentLogons": True}
CAROL = {"UserID": "carol", "Password": "secret", "LimitToDefaultDirectory": True}

ALL_BYTES = bytes(range(256)) * 64

QUEUES = "True" if os.environ.get("VELTO_E2E_QUEUES") == "on" else "False"


def md5(data):
    return hashlib.md5(data).hexdigest()


class TransferCase(VeltoTestCase):
    settings = {"Settings": {"UseBuffersToSend": QUEUES, "UseBuffersToReceive": QUEUES}}

    def setUp(self):
        super().setUp()
        import tempfile
        self.home = tempfile.mkdtemp(prefix="velto-home-")
        self.addCleanup(shutil.rmtree, self.home, True)
        users = [dict(ALICE, DefaultDirectory=self.home + "/"),
                 dict(CAROL, DefaultDirectory=self.home + "/")]
        self.srv = self.server(users=users, settings=self.settings)

    def ftp(self, user="alice", passive=True):
        f = ftplib.FTP()
        f.connect("127.0.0.1", self.srv.port, timeout=30)
        f.login(user, "secret")
        f.set_pasv(passive)
        self.addCleanup(self._quietly_close, f)
        return f

    @staticmethod
    def _quietly_close(f):
        try:
            f.close()
        except Exception:
            pass

    def write(self, name, data):
        path = os.path.join(self.home, name)
        with open(path, "wb") as fh:
            fh.write(data)
        return path

    def read(self, name):
        with open(os.path.join(self.home, name), "rb") as fh:
            return fh.read()

    def retr(self, f, name, rest=None):
        out = io.BytesIO()
        f.retrbinary("RETR " + name, out.write, rest=rest)
        return out.getvalue()


class DownloadUploadTest(TransferCase):
    def test_every_byte_value_round_trips_both_ways_and_in_both_modes(self):
        self.write("all.bin", ALL_BYTES)
        for passive in (True, False):
            f = self.ftp(passive=passive)
            self.assertEqual(self.retr(f, "all.bin"), ALL_BYTES)
            name = "up-%s.bin" % ("pasv" if passive else "port")
            self.assertTrue(f.storbinary("STOR " + name, io.BytesIO(ALL_BYTES)).startswith("226"))
            self.assertEqual(self.read(name), ALL_BYTES)
            # TYPE A moves bytes unchanged too.
            f.voidcmd("TYPE A")
            self.assertEqual(self.retr(f, "all.bin"), ALL_BYTES)
            f.quit()

    def test_empty_file_both_ways(self):
        self.write("empty", b"")
        f = self.ftp()
        self.assertEqual(self.retr(f, "empty"), b"")
        f.storbinary("STOR new-empty", io.BytesIO(b""))
        self.assertEqual(self.read("new-empty"), b"")

    def test_large_file_both_ways_with_checksums(self):
        data = os.urandom(1 << 20) * 96  # 96 MiB
        self.write("big.bin", data)
        f = self.ftp()
        h = hashlib.md5()
        f.retrbinary("RETR big.bin", h.update, blocksize=1 << 20)
        self.assertEqual(h.hexdigest(), md5(data))
        f.storbinary("STOR big-up.bin", io.BytesIO(data), blocksize=1 << 20)
        self.assertEqual(md5(self.read("big-up.bin")), md5(data))

    def test_rest_then_retr_and_the_next_retr_starts_at_zero(self):
        data = bytes(range(200)) * 5
        self.write("f1000", data)
        f = self.ftp()
        self.assertEqual(self.retr(f, "f1000", rest=100), data[100:])
        self.assertEqual(self.retr(f, "f1000"), data)
        # Beyond the end: a 5xx reply and nothing sent.
        with self.assertRaises(ftplib.error_perm):
            self.retr(f, "f1000", rest=1001)
        with self.assertRaisesRegex(ftplib.error_perm, "^501 "):
            f.sendcmd("REST -1")
        self.assertEqual(self.retr(f, "f1000"), data)

    def test_resumed_upload_continues_at_the_restart_offset(self):
        data = os.urandom(10000)
        self.write("part.bin", data[:4000] + b"garbage")
        f = self.ftp()
        f.storbinary("STOR part.bin", io.BytesIO(data[4000:]), rest=4000)
        self.assertEqual(self.read("part.bin"), data)

    def test_stor_replaces_a_read_only_file(self):
        path = self.write("ro.txt", b"old contents")
        os.chmod(path, 0o444)
        f = self.ftp()
        f.storbinary("STOR ro.txt", io.BytesIO(b"new"))
        self.assertEqual(self.read("ro.txt"), b"new")

    def test_invalid_names_and_missing_files(self):
        f = self.ftp()
        for name in ("a*b", "what?", "x:y", "q\"t", "l<g", "p|p"):
            with self.assertRaises(ftplib.error_perm) as cm:
                f.storbinary("STOR " + name, io.BytesIO(b"x"))
            self.assertTrue(str(cm.exception).startswith("550"), cm.exception)
        with self.assertRaises(ftplib.error_perm) as cm:
            self.retr(f, "no-such-file")
        self.assertEqual(str(cm.exception), "550 Requested file action not taken.  File not found.")
        with self.assertRaisesRegex(ftplib.error_perm, "^501 Syntax error--missing parameters or arguments.$"):
            f.sendcmd("RETR")
        with self.assertRaisesRegex(ftplib.error_perm,
                                    "^501 Syntax error--missing or incorrect parameters or arguments.$"):
            f.sendcmd("STOR")

    def test_names_with_spaces_and_utf8(self):
        name = "na\u00efve r\u00e9sum\u00e9 .txt"
        f = self.ftp()
        f.encoding = "utf-8"
        f.storbinary("STOR " + name, io.BytesIO(b"cv"))
        self.assertEqual(self.read(name), b"cv")
        self.assertEqual(self.retr(f, name), b"cv")

    def test_two_sessions_transfer_at_once(self):
        a = os.urandom(1 << 20) * 24
        b = os.urandom(1 << 20) * 24
        self.write("a.bin", a)
        self.write("b.bin", b)
        results = {}

        def fetch(name):
            f = self.ftp()
            h = hashlib.md5()
            f.retrbinary("RETR " + name, h.update, blocksize=1 << 16)
            results[name] = h.hexdigest()

        threads = [threading.Thread(target=fetch, args=(n,)) for n in ("a.bin", "b.bin")]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(results, {"a.bin": md5(a), "b.bin": md5(b)})


class ListingTest(TransferCase):
    def _stamp(self, path, year, month, day, hour, minute):
        t = time.mktime((year, month, day, hour, minute, 0, 0, 0, -1))
        os.utime(path, (t, t))

    def list_lines(self, f, cmd="LIST"):
        lines = []
        f.retrlines(cmd, lines.append)
        return lines

    def test_list_lines_byte_for_byte(self):
        self._stamp(self.write("readme.txt", b"x" * 1234), 2001, 8, 21, 2, 36)
        self._stamp(self.write("noon.txt", b""), 2020, 1, 2, 12, 5)
        self._stamp(self.write("midnight.txt", b"ab"), 2020, 1, 2, 0, 5)
        os.mkdir(os.path.join(self.home, "pub"))
        self._stamp(os.path.join(self.home, "pub"), 2019, 12, 31, 13, 5)
        os.mkdir(os.path.join(self.home, ".hidden"))
        self.write(".profile", b"p")
        # A sparse file over 2 GiB is shown with its whole size.
        with open(os.path.join(self.home, "huge.iso"), "wb") as fh:
            fh.truncate(3_000_000_000)
        self._stamp(os.path.join(self.home, "huge.iso"), 2021, 6, 7, 23, 59)

        raw = io.BytesIO()
        f = self.ftp()
        f.retrbinary("LIST", raw.write)
        lines = sorted(raw.getvalue().split(b"\r\n")[:-1])
        def line(stamp, size, name):
            size_field = ("%-20s" % "      <DIR>") if size is None else "%20d" % size
            return ("%-18s%s %s" % (stamp, size_field, name)).encode()

        expected = [
            line("08-21-01  02:36AM", 1234, "readme.txt"),
            line("01-02-20  12:05PM", 0, "noon.txt"),
            line("01-02-20  12:05AM", 2, "midnight.txt"),
            line("12-31-19  01:05PM", None, "pub"),
            line("06-07-21  11:59PM", 3000000000, "huge.iso"),
        ]
        self.assertEqual(line("08-21-01  02:36AM", 1234, "readme.txt"),
                         b"08-21-01  02:36AM " + b" " * 16 + b"1234 readme.txt")
        self.assertEqual([l for l in lines if not l.endswith(b".profile")], sorted(expected))
        self.assertTrue(any(l.endswith(b" .profile") for l in lines))
        self.assertFalse(any(b".hidden" in l for l in lines))

    def test_list_skips_options_and_lists_the_path_it_names(self):
        self.write("one", b"1")
        os.mkdir(os.path.join(self.home, "sub"))
        self.write("sub/two", b"22")
        f = self.ftp()
        lines = []
        resp = f.retrlines("LIST -la", lines.append)
        self.assertEqual(resp, "226 Transfer completed.")
        self.assertEqual(sorted(l.split()[-1] for l in lines), ["one", "sub"])
        lines = []
        f.retrlines("LIST -l sub", lines.append)
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].endswith(" 2 two"))
        with self.assertRaisesRegex(ftplib.error_perm, "^550 Requested file action not taken.  File not found."):
            f.retrlines("LIST /nowhere", lines.append)

    def test_nlst_sends_bare_names(self):
        self.write("a.txt", b"a")
        self.write("b.txt", b"b")
        os.mkdir(os.path.join(self.home, "sub"))
        f = self.ftp()
        self.assertEqual(sorted(f.nlst()), ["a.txt", "b.txt", "sub"])
        self.assertEqual(sorted(f.nlst("-l")), ["a.txt", "b.txt", "sub"])

    def test_empty_directory_sends_no_byte(self):
        raw = io.BytesIO()
        f = self.ftp()
        resp = f.retrbinary("LIST", raw.write)
        self.assertEqual(raw.getvalue(), b"")
        self.assertEqual(resp, "226 Transfer completed.")
        self.assertEqual(f.nlst(), [])

    def test_list_of_many_files(self):
        for i in range(2000):
            open(os.path.join(self.home, "file%05d" % i), "wb").close()
        f = self.ftp()
        self.assertEqual(len(self.list_lines(f)), 2000)
        self.assertEqual(len(f.nlst()), 2000)


class DataConnectionRulesTest(TransferCase):
    def raw(self):
        client = self.track(self.srv.client())
        client.cmd("USER alice")
        self.assertTrue(client.cmd("PASS secret").startswith("230"))
        return client

    def test_pasv_names_the_control_connections_address(self):
        client = self.raw()
        reply = client.cmd("PASV")
        self.assertRegex(reply, r"^227 Entering Passive Mode \(127,0,0,1,\d+,\d+\)\.\r\n$")
        second = client.cmd("PASV")
        self.assertRegex(second, r"^227 ")

    def test_port_checks(self):
        client = self.raw()
        self.assertEqual(client.cmd("PORT 127,0,0,1,4,1"), "200 OK\r\n")
        self.assertEqual(client.cmd("PORT 10,1,2,3,200,1"), "500 Illegal PORT command.\r\n")
        self.assertEqual(client.cmd("PORT 127,0,0,1,0,21"), "500 Illegal PORT command.\r\n")
        bad = "501 Syntax error--missing or incorrect parameters or arguments.\r\n"
        for arg in ("127,0,0,1,4", "127,0,0,1,4,1,7", "127,0,0,x,4,1", "127,0,0,256,4,1", ""):
            self.assertEqual(client.cmd(("PORT " + arg).strip()), bad, arg)

    def test_transfer_without_data_connection_is_refused(self):
        self.write("f", b"data")
        client = self.raw()
        self.assertEqual(client.cmd("RETR f"), "150 Opening data connection.\r\n")
        self.assertEqual(client.reply(), "425 Can't open data connection.\r\n")

    def test_type_and_abor_replies(self):
        client = self.raw()
        for arg in ("I", "A", "L 8", "A N"):
            self.assertEqual(client.cmd("TYPE " + arg), "200 OK\r\n")
        for arg in ("i", "L 7", "E"):
            self.assertEqual(client.cmd("TYPE " + arg), "504 That command is not implemented.\r\n")
        self.assertEqual(client.cmd("ABOR"), "226 File transfer aborted.\r\n")

    def test_a_byte_255_in_a_reply_is_doubled(self):
        # The client doubles it in its command, as Telnet wants; the server
        # in its replies, the 257 of MKD and the lines of STAT alike.
        client = self.raw()
        reply = client.cmd("MKD \xff\xffdir")
        self.assertTrue(reply.startswith("257 "), reply)
        self.assertIn('/\xff\xffdir"', reply)
        self.assertEqual(reply.count("\xff"), 2, reply)
        self.assertTrue(os.path.isdir(os.path.join(self.home.encode(), b"\xffdir")))
        listing = client.cmd("STAT .")
        self.assertIn("\xff\xffdir\r\n", listing)
        self.assertEqual(listing.count("\xff"), 2, listing)

    def test_unanswered_active_connect_does_not_freeze_the_server(self):
        # A listener whose queue is full leaves connection attempts unanswered.
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(0)
        port = blocker.getsockname()[1]
        fillers = []
        for _ in range(4):
            s = socket.socket()
            s.setblocking(False)
            try:
                s.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fillers.append(s)
        try:
            self.write("f", b"data")
            client = self.raw()
            other = self.raw()
            self.assertEqual(client.cmd("PORT 127,0,0,1,%d,%d" % (port // 256, port % 256)), "200 OK\r\n")
            self.assertEqual(client.cmd("RETR f"), "150 Opening data connection.\r\n")
            started = time.monotonic()
            self.assertEqual(other.cmd("NOOP"), "200 OK\r\n")
            self.assertLess(time.monotonic() - started, 5)
            client.sock.settimeout(60)
            self.assertEqual(client.reply(timeout=60), "425 Can't open data connection.\r\n")
        finally:
            for s in fillers:
                s.close()
            blocker.close()

    def test_data_connection_from_another_address_is_rejected(self):
        client = self.raw()
        reply = client.cmd("PASV")
        nums = reply[reply.index("(") + 1:reply.index(")")].split(",")
        port = int(nums[4]) * 256 + int(nums[5])
        # 127.0.0.2 is loopback too, but not the client's address.
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        s.settimeout(5)
        s.connect(("127.0.0.1", port))
        try:
            self.assertEqual(s.recv(10), b"")
        except ConnectionResetError:
            pass
        s.close()


class InterruptionTest(TransferCase):
    def test_abor_during_a_download(self):
        self.write("big", os.urandom(1 << 20) * 64)
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big")
        conn.recv(65536)
        f.putcmd("ABOR")
        conn.close()
        got = []
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            line = f.getline()
            got.append(line)
            if line.startswith("226 File transfer aborted"):
                break
        self.assertIn("226 File transfer aborted.", got)
        self.assertEqual(f.sendcmd("NOOP"), "200 OK")

    def test_abor_after_a_telnet_synch_is_answered_at_once(self):
        # ftplib's abort() sends ABOR with its last byte as urgent data;
        # tnftp and inetutils-ftp send IAC IP, then IAC DM with the IAC urgent.
        self.write("big", os.urandom(1 << 20) * 64)
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big")
        conn.recv(65536)
        self.assertEqual(f.abort(), "426 Connection closed; transfer aborted.")
        self.assertEqual(f.voidresp(), "226 File transfer aborted.")
        conn.close()
        self.assertEqual(f.sendcmd("NOOP"), "200 OK")

        client = self.track(self.srv.logged_on_client("alice", "secret"))
        data = socket.create_connection(("127.0.0.1", pasv_port(client.cmd("PASV"))), timeout=10)
        self.addCleanup(data.close)
        self.assertEqual(client.cmd("RETR big"), "150 Opening data connection.\r\n")
        data.recv(65536)
        client.send(b"\xff\xf4")
        client.sock.send(b"\xff", socket.MSG_OOB)
        client.send(b"\xf2ABOR\r\n")
        self.assertEqual(client.reply(), "426 Connection closed; transfer aborted.\r\n")
        self.assertEqual(client.reply(), "226 File transfer aborted.\r\n")
        self.assertEqual(client.cmd("NOOP"), "200 OK\r\n")

    def test_client_vanishing_mid_download_and_mid_upload(self):
        self.write("big", os.urandom(1 << 20) * 64)
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR big")
        conn.recv(65536)
        conn.close()
        f.sock.close()
        g = self.ftp()
        g.voidcmd("TYPE I")
        conn = g.transfercmd("STOR partial")
        conn.sendall(b"x" * 100000)
        g.sock.close()
        conn.close()
        # The server goes on: a new session logs on, lists and fetches.
        deadline = time.monotonic() + 10
        h = self.ftp()
        while time.monotonic() < deadline and "partial" not in h.nlst():
            time.sleep(0.1)
        self.assertIn("big", h.nlst())
        self.assertEqual(len(self.retr(h, "big")), 64 << 20)

    def test_memory_stays_bounded_during_a_slow_large_download(self):
        size = 512 << 20
        path = os.path.join(self.home, "huge")
        with open(path, "wb") as fh:
            chunk = os.urandom(1 << 20)
            for _ in range(size >> 20):
                fh.write(chunk)
        f = self.ftp()
        f.voidcmd("TYPE I")
        conn = f.transfercmd("RETR huge")
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)

        def rss_kib():
            with open("/proc/%d/status" % self.srv.proc.pid) as fh:
                for line in fh:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
            return 0

        baseline = rss_kib()
        peak = baseline
        received = 0
        while True:
            data = conn.recv(1 << 20)
            if not data:
                break
            received += len(data)
            if received % (32 << 20) < len(data):
                peak = max(peak, rss_kib())
                time.sleep(0.05)  # a slow reader
        conn.close()
        self.assertTrue(f.voidresp().startswith("226"))
        self.assertEqual(received, size)
        # Far below the file's size: the server never holds the file.
        self.assertLess(peak - baseline, 64 * 1024, "VmRSS grew by %d KiB" % (peak - baseline))


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class TransferLogTest(TransferCase):
    settings = {"Settings": TransferCase.settings["Settings"],
                "FTP Settings": {"TransferLogFile": "xfer.log"}}

    def log_lines(self, name="xfer.log"):
        with open(self.srv.folder / name, encoding="utf-8") as fh:
            return [line.split() for line in fh.read().splitlines()]

    def test_download_and_aborted_upload_lines_and_reopen_on_sighup(self):
        self.write("my file.bin", ALL_BYTES)
        f = self.ftp()
        f.voidcmd("TYPE I")
        self.assertEqual(self.retr(f, "my file.bin"), ALL_BYTES)
        f.voidcmd("TYPE A")
        conn = f.transfercmd("STOR up load.txt")
        conn.sendall(b"x" * 100000)
        self.assertEqual(f.abort(), "426 Connection closed; transfer aborted.")
        self.assertEqual(f.voidresp(), "226 File transfer aborted.")
        conn.close()

        lines = self.log_lines()
        self.assertEqual(len(lines), 2, lines)
        for fields in lines:
            # ctime's five words, then the thirteen fields.
            self.assertEqual(len(fields), 18, fields)
            self.assertIn(fields[0], ("Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"))
            self.assertRegex(" ".join(fields[1:5]), r"^[A-Z][a-z]{2} \d{1,2} \d\d:\d\d:\d\d \d{4}$")
            self.assertGreaterEqual(int(fields[5]), 1)
        down, up = lines
        self.assertEqual(down[6:], ["127.0.0.1", str(len(ALL_BYTES)), self.home + "/my_file.bin", "b", "_", "o", "r",
                                    "alice", "ftp", "0", "*", "c"])
        self.assertEqual(up[6:7] + up[8:], ["127.0.0.1", self.home + "/up_load.txt", "a", "_", "i", "r",
                                            "alice", "ftp", "0", "*", "i"])
        self.assertTrue(0 <= int(up[7]) <= 100000, up)

        # Rotated away: SIGHUP opens a new file under the name.
        os.rename(self.srv.folder / "xfer.log", self.srv.folder / "xfer.log.1")
        self.srv.send_signal(signal.SIGHUP)
        deadline = time.monotonic() + 10
        while not (self.srv.folder / "xfer.log").exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.retr(f, "my file.bin"), ALL_BYTES)
        self.assertEqual([fields[-1] for fields in self.log_lines()], ["c"])
        self.assertEqual(len(self.log_lines("xfer.log.1")), 2)


class CurlTest(TransferCase):
    def curl(self, *args):
        url = "ftp://alice:secret@127.0.0.1:%d/" % self.srv.port
        cmd = ["curl", "-sS", "--max-time", "60"] + [a.replace("URL/", url) for a in args]
        return subprocess.run(cmd, capture_output=True, timeout=90)

    def test_curl_passive_and_active(self):
        data = os.urandom(300000)
        src = self.write("src.bin", data)
        for extra in ([], ["--ftp-port", "127.0.0.1"]):
            r = self.curl(*extra, "URL/src.bin")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stdout, data)
            r = self.curl(*extra, "-T", src, "URL/up%d.bin" % len(extra))
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.read("up%d.bin" % len(extra)), data)
            r = self.curl(*extra, "-l", "URL/")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"src.bin", r.stdout.splitlines())

    def test_curl_walks_into_subfolders(self):
        os.makedirs(os.path.join(self.home, "a", "b"))
        self.write("a/b/deep.txt", b"deep")
        r = self.curl("URL/a/b/deep.txt")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"deep")


@unittest.skipUnless(shutil.which("lftp"), "lftp is not installed")
class LftpTest(TransferCase):
    def test_lftp_get_put_and_ls(self):
        data = os.urandom(123457)
        self.write("l.bin", data)
        local = os.path.join(self.home, "local-copy")
        script = ("set net:max-retries 1; set net:timeout 20; set ftp:passive-mode %s; "
                  "open -u alice,secret ftp://127.0.0.1:%d; get l.bin -o %s; put %s -o l2.bin; ls; bye")
        for passive in ("on", "off"):
            if os.path.exists(local):
                os.remove(local)
            r = subprocess.run(["lftp", "-c", script % (passive, self.srv.port, local, local)],
                               capture_output=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(self.read("local-copy"), data)
            self.assertEqual(self.read("l2.bin"), data)
            self.assertIn(b"l.bin", r.stdout)


@unittest.skipUnless(shutil.which("tnftp"), "tnftp is not installed")
class TnftpAbortTest(TransferCase):
    """tnftp on a terminal: Ctrl-C during a download sends the Telnet synch
    and ABOR, then reads the download's reply and ABOR's."""

    def expect(self, fd, text, seconds=20):
        deadline = time.monotonic() + seconds
        while text not in self.screen:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([fd], [], [], remaining)[0]:
                self.fail(f"tnftp did not show {text!r}; the screen:\n{self.screen[-2000:]}")
            try:
                self.screen += os.read(fd, 65536).decode("latin-1")
            except OSError:
                self.fail(f"tnftp ended before {text!r}; the screen:\n{self.screen[-2000:]}")
        at = self.screen.index(text) + len(text)
        seen, self.screen = self.screen[:at], self.screen[at:]
        return seen

    def test_ctrl_c_during_a_slow_download(self):
        self.write("big", os.urandom(1 << 20) * 64)
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execvp("tnftp", ["tnftp", "-n", "-p", "127.0.0.1", str(self.srv.port)])
            finally:
                os._exit(127)
        self.addCleanup(os.close, fd)
        self.addCleanup(lambda: os.waitpid(pid, 0))
        self.addCleanup(lambda: os.kill(pid, signal.SIGKILL))
        self.screen = ""
        self.expect(fd, "ftp> ")
        os.write(fd, b"user alice secret\n")
        self.expect(fd, "230 ")
        self.expect(fd, "ftp> ")
        # A slow reader: the download runs until it is interrupted.
        os.write(fd, b"binary\nrate get 65536\nget big /dev/null\n")
        self.expect(fd, "150 ")
        os.write(fd, b"\x03")
        # The download's own reply comes first: 426, or, when the send queue
        # had already taken the rest of the file, its 226.
        self.assertRegex(self.expect(fd, "226 File transfer aborted."), r"(426 |226 Transfer completed)")
        self.expect(fd, "ftp> ")
        os.write(fd, b"pwd\n")
        self.expect(fd, "Remote directory: ")
        os.write(fd, b"quit\n")
        self.expect(fd, "221 ")


if __name__ == "__main__":
    unittest.main()
