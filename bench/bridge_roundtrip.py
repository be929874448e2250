"""Round trip of a synchronous command from the page to the native side and back, beside the same round trip of
an empty WebKit message (answered at once by the UI process, no dispatcher, no command thread).

Calls run one at a time in the page. The page's clock is coarse (WebKit rounds performance.now() to 1 ms), so
calls are timed in batches of 50 sequential calls; the figures are per call: the median over batches, the 10th
and 90th percentile batch, and the mean of all calls. Runs the real application under WebKitWebDriver, so start it under X (or `xvfb-run -a`):

    xvfb-run -a /usr/bin/python3 bench/bridge_roundtrip.py build/reelvane [calls, default 5000]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import window_test  # noqa: E402  (the WebKitWebDriver helper of the real-window test)

BATCH = 50

MEASURE = """var done = arguments[arguments.length - 1], kind = arguments[0], batches = arguments[1], size = arguments[2];
var bridge = window.__REELVANE__, echo = window.webkit.messageHandlers.reelvane_echo;
function once() {
  return kind === 'command' ? bridge.invoke('get_temp_dir', {}) : echo.postMessage(null);
}
var times = [], batch = 0, inBatch = 0, start = 0;
function step() {
  if (inBatch === size) { times.push((performance.now() - start) / size); batch++; inBatch = 0; }
  if (batch === batches) { done(times); return; }
  if (inBatch === 0) start = performance.now();
  inBatch++;
  once().then(step, function (error) { done({error: String(error)}); });
}
var warm = 0;
function warmup() { if (warm++ < 200) once().then(warmup, warmup); else step(); }
warmup();"""


def summary(times):
    ordered = sorted(times)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    return "per call: median %.3f ms  p10 %.3f ms  p90 %.3f ms  mean %.3f ms  (%d calls)" % (
        pick(0.5), pick(0.1), pick(0.9), sum(ordered) / len(ordered), len(ordered) * BATCH)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: bridge_roundtrip.py <path to reelvane> [calls]")
    window_test.EXECUTABLE = os.path.abspath(sys.argv[1])
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    root = tempfile.mkdtemp(prefix="reelvane-bench-")
    env = dict(os.environ)
    for name, variable in (("config", "XDG_CONFIG_HOME"), ("data", "XDG_DATA_HOME"), ("cache", "XDG_CACHE_HOME"),
                           ("run", "XDG_RUNTIME_DIR"), ("tmp", "TMPDIR")):
        env[variable] = os.path.join(root, name)
        os.makedirs(env[variable], mode=0o700)
    driver = window_test.Driver(env)
    try:
        window_test.wait_until(lambda: driver.run("return document.readyState === 'complete'"))
        for label, kind in (("synchronous command (get_temp_dir)", "command"), ("empty WebKit message", "echo")):
            times = driver.run_async(MEASURE, kind, max(1, calls // BATCH), BATCH)
            if isinstance(times, dict):
                sys.exit("%s failed: %r" % (label, times))
            print("%-36s %s" % (label, summary(times)))
    finally:
        driver.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
