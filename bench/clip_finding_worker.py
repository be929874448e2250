"""The clip-finding worker's own time for long transcripts, with a fake provider that answers at once.

Runs scripts/analyze_llm.py on one processor core (taskset -c 0) for a transcript of about 15,000 and one of
about 30,000 words (a talk read over and over), each several times, and prints per size the median wall time
and the worker's CPU time, plus the ratio of the two sizes (linear growth gives about 2.0):

    /usr/bin/python3 bench/clip_finding_worker.py [runs, default 5]
"""
import json
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path[:0] = [os.path.join(ROOT, "tests", "fakes"), os.path.join(ROOT, "tests", "scripts")]
from fake_llm_providers import FakeProviders
from transcript_fixture import write_talk_transcript
import bench_args

WORKER = os.path.join(ROOT, "scripts", "analyze_llm.py")


def run_once(transcript, output, environment):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    process = subprocess.run(
        ["taskset", "-c", "0", sys.executable, WORKER, transcript, output, "--provider", "openai"],
        env=environment,
        capture_output=True,
        text=True,
    )
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if process.returncode != 0:
        raise SystemExit("worker failed: " + process.stdout[-500:] + process.stderr[-500:])
    last = json.loads(process.stdout.splitlines()[-1])
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, last["clips_found"]


def main():
    parser = bench_args.parser(__doc__)
    bench_args.add_number(parser, "runs", int, 5, "runs of each size")
    runs = parser.parse_args().runs
    fake = FakeProviders()
    fake.start()
    environment = dict(os.environ, REELVANE_PROVIDER_API_KEY="bench-key", PYTHONDONTWRITEBYTECODE="1")
    environment.update(fake.environment())
    results = {}
    with tempfile.TemporaryDirectory() as folder:
        for repeat in (8, 16):
            transcript = write_talk_transcript(os.path.join(folder, "t{}.json".format(repeat)), repeat)
            with open(transcript, encoding="utf-8") as handle:
                value = json.load(handle)
            words, hours = value["word_count"], value["duration"] / 3600
            walls, cpus = [], []
            for _ in range(runs):
                wall, cpu, clips = run_once(transcript, os.path.join(folder, "clips.json"), environment)
                walls.append(wall)
                cpus.append(cpu)
            results[repeat] = statistics.median(walls)
            print(
                "{:>6} words ({:.1f} h): median wall {:.3f} s, median cpu {:.3f} s, {} clips ({} runs)".format(
                    words, hours, statistics.median(walls), statistics.median(cpus), clips, runs
                )
            )
    fake.stop()
    print("growth 30k/15k words: {:.2f}x".format(results[16] / results[8]))


if __name__ == "__main__":
    main()
