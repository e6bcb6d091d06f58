"""Start-up and shutdown: the command line, settings read and written, the
listener's port checks, one server per folder, an aborted start, the orderly
unload on SIGTERM and SIGINT, and the same with the windows on a private X
server."""

import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest

from velto_harness import (NO_FILE, REPLY_NOT_LOGGED_ON, VeltoTestCase, bin_dir, crlf, ini_find_value,
                           user_file_bytes)

PORT_RANGE_MESSAGE = "Values port values are between 1 and 65535"
COMPONENT_MISSING_MESSAGE = ("There was error initializing the libportwell.so.  Please ensure that the "
                             "correct version of this dll is present and registered.")

# What a run without Velto.ini leaves behind: the unload step's keys with their
# defaults, each new key put first in its section.
DEFAULT_SETTINGS_FILE = crlf(
    "\n"
    "[Settings]\n"
    "ViewRealTime=False\n"
    "UseBuffersToSend=False\n"
    "UseBuffersToReceive=False\n"
    "ProcessingIntervalReceive=50\n"
    "ProcessingIntervalToSend=50\n"
    "\n"
    "[FTP Settings]\n"
    "FTPBindToIP=0\n"
    "Timeout=600000\n"
    "UseNTAuthentication=False\n"
    "AllowAnonymousLogons=False\n"
    "BannerMaxUsers=Maximum connections reached.\n"
    "BannerExit=Goodbye.\n"
    "BannerWelcome=\n"
    "MaxLogonAttempts=3\n"
    "MaxUsers=10\n"
    "FTPPort=21\n"
    "\n")


def wait_alive(server, seconds):
    """Lets the program run for a while; fails as soon as it ends."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if not server.alive():
            raise AssertionError(f"velto ended with status {server.proc.returncode}; "
                                 f"stderr:\n{server.stderr_text()[-4000:]}")
        time.sleep(0.1)


def wait_for_stderr(server, text, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if text in server.stderr_text():
            return
        time.sleep(0.1)
    raise AssertionError(f"{text!r} not on standard error; got:\n{server.stderr_text()[-4000:]}")


def connection_refused(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2.0):
            return False
    except ConnectionRefusedError:
        return True


class DefaultsTest(VeltoTestCase):
    def test_run_without_settings_file_writes_the_defaults_at_exit(self):
        # Without a file the program listens on port 21 of the first local
        # address. Holding port 21 on all addresses keeps it off the network.
        guard = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(guard.close)
        try:
            guard.bind(("0.0.0.0", 21))
        except OSError:
            pass  # in use by someone else, or not allowed for this user: velto cannot bind it either
        # So it cannot listen, and ends with status 1 after the unload.
        server = self.server(ini=NO_FILE, start=False)
        self.assertEqual(server.run_to_end(timeout=15.0), 1)
        self.assertEqual(server.read_ini(), DEFAULT_SETTINGS_FILE)

    def test_keys_missing_from_the_file_take_their_defaults(self):
        server = self.server(settings={"FTP Settings": {"MaxUsers": "5"}})
        with server.client() as client:
            self.assertEqual(client.cmd("PWD"), REPLY_NOT_LOGGED_ON)
        self.stop_server(server)
        self.assertEqual(server.ini_value("FTP Settings", "MaxUsers"), "5")
        self.assertEqual(server.ini_value("FTP Settings", "MaxLogonAttempts"), "3")
        self.assertEqual(server.ini_value("FTP Settings", "Timeout"), "600000")
        self.assertEqual(server.ini_value("FTP Settings", "FTPActive"), "True")


class SettingsFileTest(VeltoTestCase):
    HAND_WRITTEN = (
        "; Velto settings, kept by hand\n"
        "[Settings]\n"
        "SupportOnlineURL=http://support.example.invalid/velto\n"
        "ChunkSize=1024\n"
        "HideSplashScreen=True\n"
        "\n"
        "[FTP Settings]\n"
        "; the port below is the test's\n"
        "FTPPort={port}\n"
        "FTPBindToIP=-1\n"
        "MaxUsers=7\n"
        "BannerWelcome=Welcome, friend = guest\n"
        "AnotherKey=kept as it is\n"
        "\n"
        "[Local notes]\n"
        "Note=nothing here belongs to the program\n")

    def test_settings_written_once_at_exit_and_hand_written_lines_kept(self):
        server = self.server(ini=self.HAND_WRITTEN)
        original = crlf(self.HAND_WRITTEN).replace("{port}", str(server.port))

        # The listener's start saves FTPActive at once; nothing else is written
        # while the program runs, so a hand edit now survives until exit.
        during_run = server.read_ini()
        self.assertEqual(ini_find_value(during_run, "FTP Settings", "FTPActive"), "True")
        edited = during_run.replace(f"FTPPort={server.port}\r\n", "FTPPort=2121\r\n")
        self.assertNotEqual(edited, during_run)
        server.ini_path.write_bytes(edited.encode("latin-1"))
        with server.client() as client:
            self.assertEqual(client.cmd("PWD"), REPLY_NOT_LOGGED_ON)
        self.assertEqual(server.read_ini(), edited, "Velto.ini written while the program runs")

        self.stop_server(server)
        text = server.read_ini()
        for line in original.split("\r\n"):
            if line:
                self.assertIn(line + "\r\n", text)
        # The running values overwrite the file's; nothing is doubled.
        expected = {
            ("FTP Settings", "FTPPort"): str(server.port),
            ("FTP Settings", "FTPBindToIP"): "-1",
            ("FTP Settings", "MaxUsers"): "7",
            ("FTP Settings", "BannerWelcome"): "Welcome, friend = guest",
            ("FTP Settings", "FTPActive"): "True",
            ("FTP Settings", "MaxLogonAttempts"): "3",
            ("FTP Settings", "BannerExit"): "Goodbye.",
            ("FTP Settings", "BannerMaxUsers"): "Maximum connections reached.",
            ("FTP Settings", "AllowAnonymousLogons"): "False",
            ("FTP Settings", "UseNTAuthentication"): "False",
            ("FTP Settings", "Timeout"): "600000",
            ("Settings", "ProcessingIntervalToSend"): "50",
            ("Settings", "ProcessingIntervalReceive"): "50",
            ("Settings", "UseBuffersToReceive"): "False",
            ("Settings", "UseBuffersToSend"): "False",
            ("Settings", "ViewRealTime"): "False",
            ("Settings", "ChunkSize"): "1024",
            ("Settings", "HideSplashScreen"): "True",
            ("Local notes", "Note"): "nothing here belongs to the program",
        }
        for (section, key), value in expected.items():
            self.assertEqual(ini_find_value(text, section, key), value, f"[{section}] {key}")
            self.assertEqual(text.count("\r\n" + key + "="), 1, f"{key} written more than once")
        self.assertNotIn("FTPPort=2121", text)
        self.assertTrue(text.endswith("\r\n"))
        self.assertNotIn("\r\n\r\n\r\n", text)

    def test_lf_only_line_in_a_crlf_file_swallows_no_key(self):
        server = self.server(ini=NO_FILE, start=False)
        server.ini_path.write_bytes(b"[FTP Settings]\r\nFTPBindToIP=-1\r\nFTPPort=%d\r\n"
                                    b"MaxUsers=5\nBannerExit=See you.\r\n" % server.port)
        server.start()
        with server.client() as client:
            self.assertEqual(client.cmd("QUIT"), "221 See you.\r\n")
        self.stop_server(server)
        self.assertEqual(server.ini_value("FTP Settings", "MaxUsers"), "5")

    def test_booleans_in_either_form_are_read(self):
        server = self.server(settings={"FTP Settings": {"AllowAnonymousLogons": "1",
                                                        "UseNTAuthentication": "true"},
                                       "Settings": {"ViewRealTime": "0"}})
        self.stop_server(server)
        self.assertEqual(server.ini_value("FTP Settings", "AllowAnonymousLogons"), "True")
        self.assertEqual(server.ini_value("FTP Settings", "UseNTAuthentication"), "True")
        self.assertEqual(server.ini_value("Settings", "ViewRealTime"), "False")


class ListenerTest(VeltoTestCase):
    def _assert_ends_without_listener(self, server, message):
        # A headless server that cannot listen is no server: it unloads, and
        # scripts and systemd see status 1.
        port_text = server.ini_value("FTP Settings", "FTPPort")
        self.assertEqual(server.run_to_end(timeout=15.0), 1)
        self.assertIn(message, server.stderr_text())
        self.assertEqual(server.ini_value("FTP Settings", "FTPPort"), port_text)
        self.assertIsNone(server.ini_value("FTP Settings", "FTPActive"),
                          "FTPActive saved although the listener did not start")
        self.assertFalse((server.folder / "Velto.pid").exists())

    def test_port_zero_shows_the_port_message_and_ends(self):
        server = self.server(settings={"FTP Settings": {"FTPPort": "0"}}, start=False)
        self._assert_ends_without_listener(server, PORT_RANGE_MESSAGE)

    def test_port_above_65535_shows_the_port_message_and_ends(self):
        server = self.server(settings={"FTP Settings": {"FTPPort": "70000"}}, start=False)
        self._assert_ends_without_listener(server, PORT_RANGE_MESSAGE)

    def test_port_in_use_ends_the_headless_program(self):
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        server = self.server(port=port, start=False)
        self._assert_ends_without_listener(server, f"Unable to start FTP on port {port}: cannot listen on 0.0.0.0")

    def test_listener_off_when_ftp_active_is_false(self):
        server = self.server(settings={"FTP Settings": {"FTPActive": "False"}}, ready=None)
        wait_alive(server, 2.0)
        self.assertTrue(connection_refused(server.port))
        self.stop_server(server)
        self.assertEqual(server.ini_value("FTP Settings", "FTPActive"), "False")



class TlsCredentialsTest(VeltoTestCase):
    """Credentials that cannot serve leave TLS off, never the server down."""

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], check=True, capture_output=True, timeout=60)

    def test_unusable_credentials_are_reported_and_auth_answers_431(self):
        if shutil.which("openssl") is None:
            self.skipTest("the openssl tool is not installed")
        files = self.temp_dir()
        good_key, other_key = files / "good.key", files / "other.key"
        for key in (good_key, other_key):
            self._openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", str(key))
        good_cert, expired_cert = files / "good.crt", files / "expired.crt"
        self._openssl("req", "-x509", "-key", str(good_key), "-subj", "/CN=localhost", "-days", "30",
                      "-out", str(good_cert))
        # -days -1 puts the end of validity a day before its start: expired.
        csr = files / "expired.csr"
        self._openssl("req", "-new", "-key", str(good_key), "-subj", "/CN=localhost", "-out", str(csr))
        self._openssl("x509", "-req", "-in", str(csr), "-signkey", str(good_key), "-days", "-1",
                      "-out", str(expired_cert))
        bad_key = files / "bad.key"
        bad_key.write_text("-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n")
        # What the reason must name.
        cases = {
            "bad key": (good_cert, bad_key, str(bad_key)),
            "mismatched key": (good_cert, other_key, str(other_key)),
            "expired certificate": (expired_cert, good_key, "expired"),
        }
        for name, (cert, key, named) in cases.items():
            with self.subTest(name):
                server = self.server(settings={"FTP Settings": {"TLSCertificateFile": str(cert),
                                                                "TLSKeyFile": str(key)}})
                line = "cannot load the TLS credentials: "
                server.wait_for_stderr(line)
                reason = server.stderr_text().split(line, 1)[1].split("\n", 1)[0]
                self.assertIn(named, reason)
                self.assertTrue(reason.endswith("; TLS is off"), reason)
                self.assertIn(line + reason, server.read_errors_log())
                with self.track(server.client()) as client:
                    self.assertTrue(client.cmd("AUTH TLS").startswith("431 "))
                    self.assertEqual(client.cmd("NOOP"), "200 OK\r\n")
                self.stop_server(server)


class CommandLineTest(VeltoTestCase):
    """Only the forms the usage names run anything; no other starts a server."""

    def test_help_version_and_unknown_arguments_start_no_server(self):
        server = self.server(start=False)
        settings = server.read_ini()
        for args, status, stream, text in (
                (["--help"], 0, "stdout", "usage: velto "),
                (["-h"], 0, "stdout", "velto -INSTALL"),
                (["--version"], 0, "stdout", "velto 2.0.101\n"),
                (["-INSTALLX"], 2, "stderr", 'unknown arguments "-INSTALLX"'),
                (["addresses", "x"], 2, "stderr", "usage: velto "),
                (["SERVICE", "now"], 2, "stderr", "usage: velto ")):
            with self.subTest(args=args):
                result = server.run_command(args)
                self.assertEqual(result.returncode, status)
                self.assertIn(text, getattr(result, stream).decode("latin-1"))
        self.assertEqual(sorted(p.name for p in server.folder.iterdir() if not p.name.endswith(".so")),
                         ["Velto.ini", "velto"], "a command-line answer left files behind")
        self.assertEqual(server.read_ini(), settings)


class OneServerPerFolderTest(VeltoTestCase):
    def test_second_server_refuses_and_tools_leave_the_pid_file_alone(self):
        server = self.server()
        pid_file = server.folder / "Velto.pid"
        self.assertEqual(pid_file.read_text(), f"{server.proc.pid}\n")
        (server.unit_dir).mkdir()
        second = server.run_command([])
        self.assertEqual(second.returncode, 1)
        self.assertIn(f"already runs from {server.folder}/ (process {server.proc.pid})", second.stderr.decode())
        for args in (["addresses"], ["user", "list"], ["-INSTALL"], ["-UNINSTALL"]):
            self.assertEqual(server.run_command(args).returncode, 0, args)
        self.assertEqual(pid_file.read_text(), f"{server.proc.pid}\n")
        with server.client() as client:
            self.assertEqual(client.cmd("PWD"), REPLY_NOT_LOGGED_ON)
        self.stop_server(server)
        self.assertFalse(pid_file.exists())

    def test_stale_pid_file_is_taken_over(self):
        # A live process that is no server (this test) names it.
        server = self.server(extra_files={"Velto.pid": f"{os.getpid()}\n"})
        self.assertEqual((server.folder / "Velto.pid").read_text(), f"{server.proc.pid}\n")
        self.stop_server(server)
        self.assertFalse((server.folder / "Velto.pid").exists())


def program_files(server):
    """The program folder's files and their bytes."""
    return {p.name: p.read_bytes() for p in server.folder.iterdir()}


def wait_for_file_text(path, text, seconds=10.0):
    deadline = time.monotonic() + seconds
    while not (path.exists() and text in path.read_text("latin-1")):
        if time.monotonic() > deadline:
            raise AssertionError(f"{text!r} not in {path}")
        time.sleep(0.1)


class FoldersTest(VeltoTestCase):
    """The data and log folders away from the program, and logs that rotate."""

    ALICE = {"UserID": "alice", "Password": "secret", "LogAccess": True}

    def test_data_and_logs_elsewhere_leave_the_program_folder_alone(self):
        for how in ("options", "environment", "velto.paths"):
            with self.subTest(how=how):
                server = self.server(start=False, users=[self.ALICE],
                                     settings={"FTP Settings": {"BannerExit": "Bye " + how}})
                data, logs = self.temp_dir(), self.temp_dir()
                # The loopback Velto.ini the harness wrote goes with the data.
                for name in ("Velto.ini", "Velto.usr"):
                    shutil.move(server.folder / name, data / name)
                if how == "options":
                    server.args = ["--log-dir", str(logs), "--data-dir", str(data)]
                elif how == "environment":
                    server.env.update(VELTO_DATA_DIR=str(data), VELTO_LOG_DIR=str(logs))
                else:
                    (server.folder / "velto.paths").write_text(f"# installed\nDataFolder={data}\nLogFolder={logs}\n")
                before = program_files(server)
                server.start()
                self.assertEqual((data / "Velto.pid").read_text(), f"{server.proc.pid}\n")
                with self.track(server.logged_on_client("alice", "secret")) as client:
                    self.assertEqual(client.cmd("QUIT"), f"221 Bye {how}\r\n")
                wait_for_file_text(logs / "Access.log", "QUIT")
                self.stop_server(server)
                self.assertIn("Timeout=", (data / "Velto.ini").read_text("latin-1"), "written at exit")
                self.assertEqual(program_files(server), before)
                self.assertEqual(sorted(p.name for p in data.iterdir()), ["Velto.ini", "Velto.usr"])

    def test_unusable_data_folder_or_velto_paths(self):
        server = self.server(start=False)
        missing = server.root / "missing"
        result = server.run_command(["--data-dir", str(missing)])
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"the data folder {missing}/ cannot be used", result.stderr.decode())
        self.assertFalse(missing.exists())
        # A malformed file is one line and the defaults: the harness's folder.
        (server.folder / "velto.paths").write_text("DataFolder /etc/velto\n")
        server.start()
        self.assertIn("velto.paths line 1 is not DataFolder=DIR", server.stderr_text())
        self.assertTrue((server.folder / "Velto.pid").exists())
        self.stop_server(server)

    def test_sighup_opens_a_rotated_access_log_anew(self):
        server = self.server(users=[self.ALICE])
        log = server.folder / "Access.log"
        with self.track(server.logged_on_client("alice", "secret")) as client:
            client.cmd("NOOP")
            wait_for_file_text(log, "NOOP")
            rotated = server.folder / "Access.log.1"
            log.rename(rotated)
            server.send_signal(signal.SIGHUP)
            server.wait_for_stderr("reloaded 1 account")
            client.cmd("PWD")
            wait_for_file_text(log, "PWD")
        self.assertNotIn("PWD", rotated.read_text("latin-1"))
        self.assertNotIn("NOOP", log.read_text("latin-1"))
        self.stop_server(server)


class AbortedStartTest(VeltoTestCase):
    def _assert_aborted(self, server):
        before = server.read_ini()
        server.run_to_end(timeout=15.0)
        self.assertIn(COMPONENT_MISSING_MESSAGE, server.stderr_text())
        self.assertEqual(server.read_ini(), before, "an aborted start changed Velto.ini")

    def test_missing_component_stops_the_start_and_writes_nothing(self):
        server = self.server(start=False, remove_files=("libportwell.so",))
        self._assert_aborted(server)

    def test_unloadable_component_stops_the_start_and_writes_nothing(self):
        server = self.server(start=False, remove_files=("libportwell.so",),
                             extra_files={"libportwell.so": b"this is not a shared object\n"})
        self._assert_aborted(server)


class ShutdownTest(VeltoTestCase):
    def _assert_unloads_on(self, signum):
        server = self.server(settings={"FTP Settings": {"MaxUsers": "4", "BannerExit": "See you."}})
        with server.client() as client:
            client.cmd("NOOP")
            self.stop_server(server, signum)
        self.assertEqual(server.ini_value("FTP Settings", "MaxUsers"), "4")
        self.assertEqual(server.ini_value("FTP Settings", "BannerExit"), "See you.")
        self.assertEqual(server.ini_value("Settings", "ViewRealTime"), "False")
        self.assertEqual(server.ini_value("FTP Settings", "Timeout"), "600000")

    def test_sigterm_unloads_and_exits_zero(self):
        self._assert_unloads_on(signal.SIGTERM)

    def test_sigint_unloads_and_exits_zero(self):
        self._assert_unloads_on(signal.SIGINT)


@unittest.skipUnless(os.environ.get("VELTO_E2E_DISPLAY") and os.environ.get("DISPLAY"),
                     "runs on a private X server (CTest's e2e_desktop)")
class DesktopTest(VeltoTestCase):
    """The program with its windows: the windowing library's threads must
    not take the signals the loop handles."""

    def desktop_server(self, **kwargs):
        return self.server(env={"DISPLAY": os.environ["DISPLAY"]}, ready_timeout=60.0, **kwargs)

    def test_sighup_reloads_the_accounts_and_the_unload_still_runs(self):
        alice = {"UserID": "alice", "Password": "secret"}
        server = self.desktop_server(users=[alice], settings={"FTP Settings": {"MaxUsers": "4"}})
        (server.folder / "Velto.usr").write_bytes(
            user_file_bytes([alice, {"UserID": "bob", "Password": "b0b"}], str(server.folder)))
        server.send_signal(signal.SIGHUP)
        server.wait_for_stderr("reloaded 2 accounts")
        self.track(server.logged_on_client("bob", "b0b"))
        self.stop_server(server)
        self.assertFalse((server.folder / "Velto.pid").exists())
        self.assertEqual(server.ini_value("FTP Settings", "MaxUsers"), "4")

    def test_windows_stay_when_the_listener_cannot_start(self):
        if shutil.which("xdotool") is None:
            self.skipTest("xdotool is not installed (make deps installs it)")
        holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        server = self.desktop_server(port=holder.getsockname()[1], ready=None,
                                     settings={"Settings": {"HideSplashScreen": "True"}})
        found = subprocess.run(["xdotool", "search", "--sync", "--name", "^Velto - .* - not listening on port"],
                               capture_output=True, timeout=60)
        self.assertEqual(found.returncode, 0, server.stderr_text()[-4000:])
        wait_alive(server, 1.0)
        self.stop_server(server)

    def test_without_the_view_library_the_program_says_so_and_serves_headless(self):
        # The program links no Qt: the windows come from the library alone.
        if shutil.which("readelf") is not None:
            dynamic = subprocess.run(["readelf", "-d", str(bin_dir() / "velto")], capture_output=True,
                                     text=True, check=True, timeout=30).stdout
            needed = [line for line in dynamic.splitlines() if "(NEEDED)" in line]
            self.assertTrue(needed, dynamic)
            self.assertEqual([line for line in needed if re.search(r"Qt|libGL|libOpenGL|libX|libxcb", line)], [])
        alice = {"UserID": "alice", "Password": "secret"}
        server = self.desktop_server(users=[alice], remove_files=("libvelto_desktop.so",))
        with server.logged_on_client("alice", "secret") as client:
            self.assertEqual(client.cmd("NOOP")[:3], "200")
        message = "velto: cannot load the windows (libvelto_desktop.so): "
        self.assertEqual(server.stderr_text().count(message), 1, server.stderr_text()[-4000:])
        self.assertIn("; running headless\n", server.stderr_text())
        self.stop_server(server)


if __name__ == "__main__":
    unittest.main()
