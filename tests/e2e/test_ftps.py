"""FTPS with real clients: curl, lftp, Python's ftplib and basic-ftp (Node.js),
explicit (AUTH TLS) and implicit, under TLS 1.3 and TLS 1.2, passive and
active; then the refusals a raw socket can provoke.

Each client runs one session of several data connections on one control
connection (three listings, an upload, a download, a listing), because the
second and later data connections are where TLS session reuse breaks. The
server requires TLS for log-on and data and (by default) that every data
connection resume its own control connection's session, so a session that
gets through at all has resumed each time; where the client shows its
handshakes, the resumed ones are counted as well.
"""

import ftplib
import json
import os
import random
import re
import socket
import ssl
import subprocess
import sys
import unittest
from pathlib import Path

from velto_harness import REPLY_NOT_IMPLEMENTED, VeltoTestCase, bin_dir, pasv_port

USER, PASSWORD = "alice", "secret"
CLIENT_TIMEOUT = 60
_random = random.Random(20261211)
LISTED = {"a.txt": b"alpha\n", "b.bin": _random.randbytes(3000), "c.txt": b"charlie\r\n"}
DOWNLOAD = _random.randbytes(300_000)
UPLOAD = _random.randbytes(200_000)
VERSIONS = {"1.3": ssl.TLSVersion.TLSv1_3, "1.2": ssl.TLSVersion.TLSv1_2}
DATA_CONNECTIONS = 6  # three listings, an upload, a download, a listing
REFUSED = re.compile(r"^(425|522)[ -]")
# Where `make test` puts the Node.js client: beside the build's bin folder.
NODE_MODULES = Path(os.environ.get("VELTO_NODE_MODULES") or bin_dir().parent / "node" / "node_modules")


def client_context(version):
    """A client context that takes the test's self-signed certificate and
    speaks exactly `version`."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    context.minimum_version = context.maximum_version = VERSIONS[version]
    return context


class ResumingFTP_TLS(ftplib.FTP_TLS):
    """ftplib.FTP_TLS whose data connections offer the control connection's
    session, as servers that require reuse expect; counts what resumed."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.data_connections = self.resumed = 0

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP.ntransfercmd(self, cmd, rest)
        if self._prot_p:
            conn = self.context.wrap_socket(conn, server_hostname=self.host, session=self.sock.session)
            self.data_connections += 1
            self.resumed += conn.session_reused
        return conn, size


# --- One session per client ---------------------------------------------------------
# Each takes (case, work folder, TLS version, mode) with mode "passive", "active"
# or "implicit", runs the session and returns (listings, resumed handshakes or
# None where the client does not show them). The upload lands as `up-<tag>.bin`
# and the download in work/down.bin.


def run_program(case, argv, cwd, env=None):
    result = subprocess.run(argv, cwd=cwd, capture_output=True, timeout=CLIENT_TIMEOUT,
                            stdin=subprocess.DEVNULL, env=env)
    out, err = result.stdout.decode("latin-1"), result.stderr.decode("latin-1")
    case.assertEqual(result.returncode, 0, f"{argv[0]} failed:\n{out[-3000:]}\n{err[-3000:]}")
    return out, err


def session_curl(case, work, version, mode, tag):
    srv = case.srv
    if mode == "implicit":
        base, tls = f"ftps://{USER}:{PASSWORD}@127.0.0.1:{srv.implicit_port}/", []
    else:
        base, tls = f"ftp://{USER}:{PASSWORD}@127.0.0.1:{srv.port}/", ["--ssl-reqd"]
    tls += ["-k", "--tlsv" + version, "--tls-max", version]
    if mode == "active":
        tls += ["--ftp-port", "127.0.0.1"]
    # --next keeps the control connection: one session, six data connections.
    steps = [["-o", f"list{n}", base + "dir/"] for n in (1, 2, 3)]
    steps += [["-T", "up.bin", base + f"up-{tag}.bin"], ["-o", "down.bin", base + "down.bin"],
              ["-o", "list4", base + "dir/"]]
    argv = ["curl", "-sS", "-v", "--max-time", str(CLIENT_TIMEOUT)]
    for n, step in enumerate(steps):
        argv += (["--next"] if n else []) + tls + step
    _, err = run_program(case, argv, work)
    case.assertEqual(err.count("< 220 "), 1, "curl opened a second control connection")
    # A resumed handshake is one in which the server sent no certificate.
    handshakes = err.count("SSL connection using") - 1
    case.assertEqual(handshakes, DATA_CONNECTIONS)
    resumed = handshakes - (err.count("(IN), TLS handshake, Certificate (11)") - 1)
    listings = [(work / f"list{n}").read_text("latin-1") for n in (1, 2, 3, 4)]
    return listings, resumed


def session_lftp(case, work, version, mode, tag):
    srv = case.srv
    url = (f"ftps://127.0.0.1:{srv.implicit_port}" if mode == "implicit"
           else f"ftp://127.0.0.1:{srv.port}")
    settings = ["set ftp:ssl-force true", "set ftp:ssl-protect-data true", "set ssl:verify-certificate no",
                "set ftp:ssl-protect-list true", "set net:max-retries 1", "set net:timeout 15",
                "set net:reconnect-interval-base 1", "set cmd:fail-exit yes",
                "set ftp:passive-mode " + ("false" if mode == "active" else "true"),
                "set ftp:port-ipv4 127.0.0.1", "set cache:enable false",
                # GnuTLS priorities: exactly the version under test.
                "set ssl:priority NORMAL:-VERS-ALL:+VERS-TLS" + version]
    commands = [f"open -u {USER},{PASSWORD} {url}", "cls -1 dir", "cls -1 dir", "cls -1 dir",
                f"put up.bin -o up-{tag}.bin", "get down.bin", "echo ==", "cls -1 dir"]
    out, _ = run_program(case, ["lftp", "-c", "; ".join(settings + commands)], work)
    first, _, last = out.partition("==\n")
    names = first.split()
    third = len(names) // 3
    listings = [" ".join(names[:third]), " ".join(names[third:2 * third]), " ".join(names[2 * third:]), last]
    return listings, None


def session_ftplib(case, work, version, mode, tag, cls=ResumingFTP_TLS):
    ftp = cls(context=client_context(version), timeout=CLIENT_TIMEOUT)
    try:
        ftp.connect("127.0.0.1", case.srv.port)
        ftp.login(USER, PASSWORD)  # AUTH TLS first: FTP_TLS secures before USER
        ftp.prot_p()
        ftp.set_pasv(mode != "active")
        listings = []
        for _ in range(3):
            listings.append(" ".join(ftp.nlst("dir")))
        with open(work / "up.bin", "rb") as source:
            ftp.storbinary(f"STOR up-{tag}.bin", source)
        with open(work / "down.bin", "wb") as sink:
            ftp.retrbinary("RETR down.bin", sink.write)
        listings.append(" ".join(ftp.nlst("dir")))
        ftp.quit()
    finally:
        ftp.close()
    case.assertEqual(ftp.data_connections, DATA_CONNECTIONS)
    return listings, ftp.resumed


BASIC_FTP_SCRIPT = r"""
const ftp = require("basic-ftp");
const [port, user, password, secure, version, tag] = process.argv.slice(2);
(async () => {
  const client = new ftp.Client(30000);
  try {
    await client.access({host: "127.0.0.1", port: Number(port), user, password,
                         secure: secure === "implicit" ? "implicit" : true,
                         secureOptions: {rejectUnauthorized: false, minVersion: "TLSv" + version,
                                         maxVersion: "TLSv" + version}});
    const listings = [];
    const names = async () => (await client.list("dir")).map(f => f.name).sort().join(" ");
    for (let n = 0; n < 3; n++) listings.push(await names());
    await client.uploadFrom("up.bin", "up-" + tag + ".bin");
    await client.downloadTo("down.bin", "down.bin");
    listings.push(await names());
    console.log(JSON.stringify(listings));
  } catch (error) {
    console.error(String(error));
    process.exitCode = 1;
  } finally {
    client.close();
  }
})();
"""


def session_basic_ftp(case, work, version, mode, tag):
    if not (NODE_MODULES / "basic-ftp").is_dir():
        case.skipTest(f"basic-ftp is not installed in {NODE_MODULES} (make test installs it)")
    script = work / "session.js"
    script.write_text(BASIC_FTP_SCRIPT)
    port = case.srv.implicit_port if mode == "implicit" else case.srv.port
    env = dict(os.environ, NODE_PATH=str(NODE_MODULES))
    out, _ = run_program(case, ["node", str(script), str(port), USER, PASSWORD, mode, version, tag], work, env)
    return json.loads(out.strip().splitlines()[-1]), None


# (client, session, modes): basic-ftp has no active mode, ftplib no implicit TLS,
# and Debian 12's curl 7.88 hangs on any active FTPS data connection once it
# has accepted it (curl's own regression of 7.87, fixed in 8.0).
CLIENTS = (
    ("curl", session_curl, ("passive", "implicit")),
    ("lftp", session_lftp, ("passive", "active", "implicit")),
    ("ftplib", session_ftplib, ("passive", "active")),
    ("basic-ftp", session_basic_ftp, ("passive", "implicit")),
)


def tls_server(case, **settings):
    """A server with a certificate, an implicit listener and one account whose
    home holds dir/ (three files) and down.bin."""
    home = case.temp_dir()
    (home / "dir").mkdir()
    for name, data in LISTED.items():
        (home / "dir" / name).write_bytes(data)
    (home / "down.bin").write_bytes(DOWNLOAD)
    srv = case.server(tls=True, implicit_tls=True, settings={"FTP Settings": settings},
                      users=[{"UserID": USER, "Password": PASSWORD, "DefaultDirectory": str(home),
                              "AllowConcurrentLogons": True}])
    return srv, home


class CountingFTP_TLS(ResumingFTP_TLS):
    """Stock ftplib's data connections (no session offered), counted."""

    def ntransfercmd(self, cmd, rest=None):
        conn, size = ftplib.FTP_TLS.ntransfercmd(self, cmd, rest)
        self.data_connections += 1
        self.resumed += conn.session_reused
        return conn, size


class FtpsClientMatrixTest(VeltoTestCase):
    def setUp(self):
        super().setUp()
        self.srv, self.home = tls_server(self, TLSRequiredForLogon="True", TLSRequiredForData="True")

    def run_session(self, client, session, version, mode, **kwargs):
        """One session; checks every listing and both files byte for byte."""
        tag = f"{client}-{version}-{mode}"
        work = self.temp_dir()
        (work / "up.bin").write_bytes(UPLOAD)
        listings, resumed = session(self, work, version, mode, tag, **kwargs)
        self.assertEqual(len(listings), 4)
        for listing in listings:
            self.assertEqual(set(re.findall(r"[abc]\.(?:txt|bin)", listing)), set(LISTED), listing)
        self.assertEqual((self.home / f"up-{tag}.bin").read_bytes(), UPLOAD, "upload differs")
        self.assertEqual((work / "down.bin").read_bytes(), DOWNLOAD, "download differs")
        return resumed

    def test_every_client_and_version(self):
        seen = []
        for client, session, modes in CLIENTS:
            for version in VERSIONS:
                for mode in modes:
                    with self.subTest(client=client, tls=version, mode=mode):
                        resumed = self.run_session(client, session, version, mode)
                        if resumed is not None:
                            # Reuse is required: anything less would have failed.
                            self.assertEqual(resumed, DATA_CONNECTIONS)
                        seen.append(f"{client} TLS {version} {mode}: "
                                    + ("all (the server requires it)" if resumed is None else str(resumed))
                                    + f" of {DATA_CONNECTIONS} data connections resumed")
        print("\n".join(["", *seen]), file=sys.stderr)

    def test_stock_ftplib_is_refused_unless_reuse_is_relaxed(self):
        # Stock ftplib opens each data connection with a fresh session.
        for version in VERSIONS:
            with self.subTest(tls=version):
                ftp = ftplib.FTP_TLS(context=client_context(version), timeout=CLIENT_TIMEOUT)
                self.addCleanup(ftp.close)
                ftp.connect("127.0.0.1", self.srv.port)
                ftp.login(USER, PASSWORD)
                ftp.prot_p()
                try:
                    ftp.nlst("dir")
                    self.fail("a data connection with a fresh TLS session was served")
                except ftplib.Error as error:
                    reply = str(error)
                except (ssl.SSLError, OSError):
                    # Refused in the handshake: the reply follows on the control connection.
                    reply = ftp.getline()
                self.assertRegex(reply, REFUSED)
                # The control connection goes on.
                self.assertTrue(ftp.voidcmd("NOOP").startswith("200"))
                ftp.quit()
        self.srv, self.home = tls_server(self, TLSRequiredForData="True", TLSSessionReuse="False")
        for version in VERSIONS:
            with self.subTest(tls=version, reuse="relaxed"):
                self.run_session("stock-ftplib", session_ftplib, version, "passive", cls=CountingFTP_TLS)


class FtpsRefusalTest(VeltoTestCase):
    """What a raw socket can try against a server with TLS, and a server without."""

    def secured_client(self, srv, context):
        """Logged on over TLS, with PROT P."""
        client = self.track(srv.client())
        self.assertEqual(client.cmd("AUTH TLS"), "234 AUTH TLS successful\r\n")
        self.assertEqual(client.start_tls(context), b"")
        for command, reply in (("USER " + USER, "331"), ("PASS " + PASSWORD, "230"), ("PBSZ 0", "200"),
                               ("PROT P", "200")):
            self.assertTrue(client.cmd(command).startswith(reply), command)
        return client

    def listing(self, client, data_tls):
        """NLST dir over a passive connection whose handshake `data_tls` runs
        (given the connected socket); returns the final reply and the names."""
        data = socket.create_connection(("127.0.0.1", pasv_port(client.cmd("PASV"))), timeout=10)
        self.addCleanup(data.close)
        client.send("NLST dir\r\n")
        received = b""
        try:
            data = data_tls(data)
            self.addCleanup(data.close)
            while chunk := data.recv(65536):
                received += chunk
        except (ssl.SSLError, OSError):
            pass
        reply = client.reply()
        if reply.startswith("150"):
            reply = client.reply()
        return reply, received.decode("latin-1").split()

    def test_a_secured_server_refuses_what_it_must(self):
        srv, home = tls_server(self, TLSRequiredForLogon="True")
        context = client_context("1.3")

        with self.subTest("FEAT offers TLS"):
            feat = self.track(srv.client()).cmd("FEAT")
            for line in (" AUTH TLS\r\n", " PBSZ\r\n", " PROT\r\n"):
                self.assertIn(line, feat)

        with self.subTest("USER in clear is refused before a password is asked"):
            client = self.track(srv.client())
            reply = client.cmd("USER " + USER)
            self.assertRegex(reply, r"^530 .*TLS")
            self.assertFalse(client.cmd("PASS " + PASSWORD).startswith("230"))

        with self.subTest("clear text behind AUTH TLS is never executed"):
            (home / "victim.txt").write_bytes(b"keep\n")
            client = self.track(srv.client())
            client.send(f"AUTH TLS\r\nUSER {USER}\r\nPASS {PASSWORD}\r\nDELE victim.txt\r\n")
            self.assertEqual(client.reply(), "234 AUTH TLS successful\r\n")
            self.assertEqual(client.start_tls(context), b"", "replies in clear after 234")
            # The first reply after the handshake is NOOP's: nothing queued ran.
            self.assertTrue(client.cmd("NOOP").startswith("200"))
            self.assertFalse(client.cmd("PASS " + PASSWORD).startswith("230"), "the pipelined USER was taken")
            self.assertTrue((home / "victim.txt").exists())

        with self.subTest("a data connection must resume its own control connection's session"):
            owner, thief = self.secured_client(srv, context), self.secured_client(srv, context)
            fresh = lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1")
            reply, names = self.listing(owner, fresh)
            self.assertRegex(reply, REFUSED)
            self.assertEqual(names, [])
            # Another client's session, resumed on this client's passive port.
            stolen = lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1", session=thief.sock.session)
            reply, names = self.listing(owner, stolen)
            self.assertRegex(reply, REFUSED)
            self.assertEqual(names, [])
            # The owner's own session still gets its listing.
            own = lambda sock: context.wrap_socket(sock, server_hostname="127.0.0.1", session=owner.sock.session)
            reply, names = self.listing(owner, own)
            self.assertTrue(reply.startswith("226"), reply)
            self.assertEqual({Path(n).name for n in names}, set(LISTED))

    def test_a_server_without_certificate_answers_as_before(self):
        srv = self.server(users=[{"UserID": USER, "Password": PASSWORD}])
        client = self.track(srv.client())
        feat = client.cmd("FEAT")
        for word in ("AUTH", "PBSZ", "PROT"):
            self.assertNotIn(word, feat)
        self.assertEqual(client.cmd("AUTH TLS"), REPLY_NOT_IMPLEMENTED)


if __name__ == "__main__":
    unittest.main()
