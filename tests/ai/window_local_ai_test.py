"""The local AI engine in the real application window, under Xvfb through WebKitWebDriver.

The application starts the real server script (scripts/llm_server.py) with the stand-in engine of tests/fakes on
a free port (REELVANE_LOCAL_AI_PORT). Through window.__REELVANE__: start_llm_server answers "started" and the page
hears "llm-server-status" ready; the server counts tokens and find_clips runs an analysis through it; stop leaves
no server process; a server killed with SIGKILL is reported by get_llm_server_exit_info; a plain listener on the
port is reported as another program and stays alive; a request with an Origin header is refused.

Usage: window_local_ai_test.py <path to reelvane>   (run it under tests/support/xvfb.sh)
"""
import json
import os
import shutil
import signal
import socket
import struct
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")
sys.path[:0] = [os.path.join(HERE, "..", "support"), FAKES, os.path.join(HERE, "..", "scripts")]
import window_driver  # the shared real-window driver
from transcript_fixture import write_talk_transcript
from window_driver import LISTEN, Driver, free_port, wait_until

MODEL_FILE = "Qwen2.5-3B-Instruct-Q4_K_M.gguf"


def server_processes(port):
    """Process ids whose command line runs llm_server.py on `port`."""
    return [
        process.pid
        for process in window_driver.live_processes()
        if any(argument.endswith("llm_server.py") for argument in process.argv) and str(port) in process.argv
    ]


class LocalAiWindowTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="reelvane-localai-")
        cls.env = window_driver.private_session_env(cls.root)
        cls.env.pop("REELVANE_LOCAL_API_BASE", None)
        cls.port = free_port()
        cls.env["REELVANE_LOCAL_AI_PORT"] = str(cls.port)
        cls.env["PYTHONPATH"] = os.path.abspath(FAKES)
        models = os.path.join(cls.env["XDG_DATA_HOME"], "reelvane", "models")
        os.makedirs(models)
        with open(os.path.join(models, MODEL_FILE), "wb") as handle:
            handle.write(b"GGUF" + struct.pack("<IQQ", 3, 0, 0))
            handle.truncate(8192)
        cls.driver = Driver(cls.env)
        cls.driver.wait_for_interface()
        cls.session = cls.driver.open_untitled_project()
        cls.transcript = write_talk_transcript(os.path.join(cls.root, "transcription.json"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.close()
        for pid in server_processes(cls.port):
            os.kill(pid, signal.SIGKILL)
        shutil.rmtree(cls.root, ignore_errors=True)

    def post(self, path, body, headers=None):
        request = urllib.request.Request(
            "http://127.0.0.1:%d%s" % (self.port, path),
            data=json.dumps(body).encode(),
            method="POST",
            headers=headers or {},
        )
        try:
            with urllib.request.urlopen(request, timeout=30) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def ready_events(self):
        records = self.driver.run("return window.__received['llm-server-status']") or []
        return [record["payload"] for record in records if record.get("payload", {}).get("status") == "ready"]

    def test_1_start_count_analyze_and_stop(self):
        self.assertIn("ok", self.driver.run_async(LISTEN, "llm-server-status"))
        started = self.driver.call(
            "start_llm_server", {"owner": "window", "modelKey": "qwen-3b", "devicePreference": "cpu"}
        )
        self.assertEqual(started, "started")
        events = wait_until(self.ready_events)
        self.assertTrue(events, "no ready event")
        self.assertEqual(
            events[0],
            {
                "status": "ready",
                "using_gpu": False,
                "gpu_layers": 0,
                "device_preference": "cpu",
                "gpu_engine_error": None,
            },
        )
        self.assertEqual(len(server_processes(self.port)), 1)

        status, counted = self.post("/token-count", {"prompt": "four words of text"})
        self.assertEqual((status, counted["input_tokens"], counted["fits"]), (200, 4, True))
        status, refused = self.post("/analyze", {"prompt": "x"}, {"Origin": "https://example.com"})
        self.assertEqual((status, refused), (403, {"error": "Forbidden"}))

        answer = self.driver.invoke(
            "find_clips", {"transcriptPath": self.transcript, "duration": 863.24, "provider": "local", "numClips": 3}
        )
        self.assertIn("ok", answer, answer)
        self.assertEqual(answer["ok"]["provider"], "local")
        self.assertGreater(answer["ok"]["clips_found"], 0)

        self.assertIsNone(self.driver.call("stop_llm_server", {"owner": "window", "reason": "user_closed"}))
        self.assertTrue(wait_until(lambda: not server_processes(self.port)))
        info = self.driver.call("get_llm_server_exit_info")
        self.assertTrue(info.startswith("exit code 0 (0x00000000); stopped by Reelvane: user_closed\n"), info)

    def test_2_a_killed_server_is_reported_with_its_exit(self):
        self.assertEqual(self.driver.call("start_llm_server", {"modelKey": "qwen-3b"}), "started")
        pids = server_processes(self.port)
        self.assertEqual(len(pids), 1)
        os.kill(pids[0], signal.SIGKILL)
        info = wait_until(lambda: self.driver.call("get_llm_server_exit_info"))
        self.assertTrue(info and info.startswith("terminated by signal 9 (SIGKILL)\n"), info)
        self.assertIsNone(self.driver.call("stop_llm_server", {}))

    def test_3_another_program_on_the_port_is_reported_and_left_alone(self):
        with socket.socket() as listener:
            listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # the earlier servers' connections linger
            listener.bind(("127.0.0.1", self.port))
            listener.listen()
            answer = self.driver.invoke("start_llm_server", {"owner": "window"})
            self.assertIn("error", answer, answer)
            self.assertTrue(answer["error"].endswith("(Code: local_port_in_use)"), answer["error"])
            self.assertIsNone(self.driver.call("stop_llm_server", {"reason": "app_closing"}))
            with socket.create_connection(("127.0.0.1", self.port), timeout=5):
                pass  # still listening: nothing was killed or closed
        self.assertFalse(server_processes(self.port))


if __name__ == "__main__":
    window_driver.executable_from_argv("usage: window_local_ai_test.py <path to reelvane>")
    unittest.main(verbosity=2)
