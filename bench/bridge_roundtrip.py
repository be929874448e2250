"""Round trips between the page and the native side, each beside its bare WebKit baseline, in one invocation:

- a synchronous command (get_temp_dir) beside an empty WebKit message, answered at once by the UI process (no
  relay, no dispatcher, no command thread);
- for reading the first pair: a flag command (cancel_cuda_download), which crosses the whole bridge but is
  answered on the GTK thread, beside the same empty message. The difference between the two pairs is what the
  command thread's two hops cost (the body is handed to the command thread, and the answer back to the GTK
  thread, which alone may answer WebKit);
- a command with a 1 MB answer (get_crash_log over a session log filled beforehand) beside a bare WebKit message
  answered with the same text, posted raw: the UI process reads the same log file and answers its text as one
  string, so that both sides start from the same file and the difference is what the bridge adds to a 1 MB answer.

Calls run one at a time in the page. The page's clock is coarse (WebKit rounds performance.now() to 1 ms), so
calls are timed in batches of sequential calls; the figures are per call: the median over batches, the 10th and
90th percentile batch, and the mean of all calls. The two sides of a pair alternate batch by batch, so that a
change of the machine's load hits both alike; the ratio is taken of the medians, and the median of the ratios of
neighbouring batches is shown beside it. Runs the real application under WebKitWebDriver, so start it under X
(or `xvfb-run -a`):

    xvfb-run -a /usr/bin/python3 bench/bridge_roundtrip.py build/reelvane [calls, default 5000]
"""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import window_driver  # the WebKitWebDriver helper of the real-window tests
import bench_args

BATCH = 50  # calls per batch of the small round trips
ANSWER_BATCH = 5  # calls per batch of the 1 MB round trips
ANSWER_BYTES = 1 << 20
LOG_LINE = "[2026-01-01 00:00:00.000] [INFO] " + "x" * 990

MEASURE = """var done = arguments[arguments.length - 1], kind = arguments[0], size = arguments[1];
var bytes = arguments[2], warm = arguments[3], log = arguments[4];
var bridge = window.__REELVANE__, echo = window.webkit.messageHandlers.reelvane_echo;
function once() {
  if (kind === 'command') return bridge.invoke('get_temp_dir', {});
  if (kind === 'flag') return bridge.invoke('cancel_cuda_download', {});
  if (kind === 'answer') return bridge.invoke('get_crash_log', {});
  if (kind === 'raw') return echo.postMessage(log);
  return echo.postMessage(null);
}
var count = 0, start = 0, warmed = 0;
function step(value) {
  if (kind === 'answer' || kind === 'raw') {
    if (typeof value !== 'string' || value.length < bytes / 2) { done({error: 'short answer: ' + String(value).length}); return; }
  }
  if (count === size) { done((performance.now() - start) / size); return; }
  count++;
  once().then(step, function (error) { done({error: String(error)}); });
}
function warmup() {
  if (warmed++ < warm) { once().then(warmup, warmup); return; }
  start = performance.now();
  count = 1;
  once().then(step, function (error) { done({error: String(error)}); });
}
warmup();"""


def summary(times, batch):
    ordered = sorted(times)
    pick = lambda q: ordered[min(len(ordered) - 1, int(q * len(ordered)))]
    return "per call: median %.3f ms  p10 %.3f ms  p90 %.3f ms  mean %.3f ms  (%d calls)" % (
        pick(0.5),
        pick(0.1),
        pick(0.9),
        sum(ordered) / len(ordered),
        len(ordered) * batch,
    )


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def measure_pair(driver, pair, rounds, batch, size, log=None):
    """Alternates one batch of each side of `pair` ((label, kind) twice) for `rounds` rounds."""
    times = {kind: [] for _, kind in pair}
    for _, kind in pair:  # warm both sides up once
        warm = driver.run_async(MEASURE, kind, 1, size, 20 if batch > 5 else 3, log)
        if isinstance(warm, dict):
            sys.exit("%s failed: %r" % (kind, warm))
    for _ in range(rounds):
        for label, kind in pair:
            per_call = driver.run_async(MEASURE, kind, batch, size, 0, log)
            if isinstance(per_call, dict):
                sys.exit("%s failed: %r" % (label, per_call))
            times[kind].append(per_call)
    for label, kind in pair:
        print("%-38s %s" % (label, summary(times[kind], batch)))
    (_, first), (_, second) = pair
    ratios = [a / b for a, b in zip(times[first], times[second]) if b > 0]
    return median(times[first]) / median(times[second]), median(ratios)


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_application(parser)
    bench_args.add_number(parser, "calls", int, 5000, "calls a batch")
    args = parser.parse_args()
    window_driver.EXECUTABLE = args.application
    calls = args.calls
    root = tempfile.mkdtemp(prefix="reelvane-bench-")
    env = window_driver.private_session_env(root)
    # A session log of about 1 MB, so that get_crash_log answers that much.
    logs = os.path.join(env["XDG_CONFIG_HOME"], "reelvane", "logs")
    os.makedirs(logs, mode=0o700)
    log_path = os.path.join(logs, "reelvane.log")
    with open(log_path, "w") as log:
        log.write((LOG_LINE + "\n") * (ANSWER_BYTES // (len(LOG_LINE) + 1)))
    driver = window_driver.Driver(env)
    try:
        driver.wait_for_interface()
        answer = driver.invoke("get_crash_log")
        if "ok" not in answer:
            sys.exit("get_crash_log failed: %r" % answer)
        size = len(answer["ok"])  # the answer's text (the log is ASCII)
        small = measure_pair(
            driver,
            (("synchronous command (get_temp_dir)", "command"), ("empty WebKit message", "echo")),
            max(1, calls // BATCH),
            BATCH,
            0,
        )
        flag = measure_pair(
            driver,
            (("flag command (cancel_cuda_download)", "flag"), ("empty WebKit message", "echo")),
            max(1, calls // BATCH),
            BATCH,
            0,
        )
        large = measure_pair(
            driver,
            (("1 MB answer (get_crash_log)", "answer"), ("the same text posted raw", "raw")),
            max(1, calls // 125),
            ANSWER_BATCH,
            size,
            log_path,
        )
        print("answer size %d bytes; load average %s" % (size, " ".join("%.1f" % x for x in os.getloadavg())))
        print("ratio command / empty message: %.2f (median of neighbouring batches %.2f)" % small)
        print(
            "ratio flag command / empty message (no command thread): %.2f (median of neighbouring batches %.2f)" % flag
        )
        print("ratio 1 MB answer / raw text:  %.2f (median of neighbouring batches %.2f)" % large)
    finally:
        driver.close()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
