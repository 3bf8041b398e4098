#!/usr/bin/env python3
"""Whole-process probes of the live program on the private sound server (standard library only).

The shell wrappers in bench/ start the server and export PULSE_SERVER; this file runs livefx,
feeds it, records what it plays and prints the figures. Not a test: it reports, it asserts
nothing.

  live_probe.py stall LIVEFX SECONDS      Ctrl-S on livefx's terminal for SECONDS: silence
  live_probe.py escape-stalled LIVEFX     Ctrl-S, then Escape: time to the end
  live_probe.py sigterm-pipe LIVEFX       stdout a pipe nobody reads: SIGTERM to the end
  live_probe.py sigterm-fifo LIVEFX       stdout a FIFO whose reader is stopped: the same
  live_probe.py load LIVEFX SECONDS       twice as many busy loops as cores: xruns and holes
                                          (the server and its players at real-time priority)
  live_probe.py quit LIVEFX               blocks processed against blocks heard at quit
  live_probe.py server-stop LIVEFX        the server stopped with SIGSTOP: Escape to the end
  live_probe.py latency PROGRAM...        a click through PROGRAM (livefx, or sox -d -d)
  live_probe.py latency-pipewire PROGRAM...
                                          the same on a PipeWire session
  live_probe.py holes LIVEFX SECONDS      one run in Normal: holes in the recording, the
                                          server's underruns of each stream (its log at debug
                                          level), livefx's CPU time; one line of figures
  live_probe.py sox-cpu SECONDS           CPU time of `sox -d -d reverb` over the same devices

The fed signal is counter-coded on the left: frame k holds (k + 1) * 2^-22, exact in float,
so a recording tells every missing or repeated frame. livefx runs in Normal (key 3), which
copies the left input to both outputs bit for bit.
"""

import array
import os
import pty
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
STEP = 1.0 / 4194304.0
# The feeder's, the recorder's and the click player's latency; the server cuts what a null
# sink's monitor delivers into chunks that follow it (at 50 ms: 25 and 37.5 ms chunks, at 100 ms
# a block at a time).
CLIENT_LATENCY_MS = os.environ.get("CLIENT_LATENCY_MS", "50")
PULSE = ["--format=float32le", "--rate=44100", "--channels=2",
         f"--latency-msec={CLIENT_LATENCY_MS}", "--raw"]
STOP_BOUND_S = 5.0


def counter_signal(seconds):
    frames = int(seconds * RATE)
    samples = array.array("f", bytes(8 * frames))
    for k in range(frames):
        samples[2 * k] = (k + 1) * STEP
    return samples.tobytes()


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)


def start_feeder(work, seconds):
    path = os.path.join(work, "signal.raw")
    write_file(path, counter_signal(seconds))
    return subprocess.Popen(["pacat", "--playback", "-d", "livefx_in"] + PULSE,
                            stdin=open(path, "rb"), stderr=subprocess.DEVNULL)


def start_recorder(work, name="recording.raw"):
    path = os.path.join(work, name)
    proc = subprocess.Popen(["parec", "-d", "livefx_out.monitor"] + PULSE,
                            stdout=open(path, "wb"), stderr=subprocess.DEVNULL)
    return proc, path


def end(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(3)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def analyse(path):
    """Gaps in a recording of the counter signal: silent runs and index jumps between the first
    and the last sound."""
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 8 * 8])
    frames = len(samples) // 2
    # Normal puts the left input on both channels; what comes before (a block that ran before
    # the key took effect) is not the counter signal.
    first = next((k for k in range(frames)
                  if samples[2 * k] != 0.0 and samples[2 * k] == samples[2 * k + 1]), frames)
    last = next((k for k in range(frames - 1, -1, -1) if samples[2 * k] != 0.0), -1)
    result = {"heard": 0, "silent_runs": 0, "silent_frames": 0, "longest_silence": 0,
              "jumps": 0, "missing": 0, "span": 0}
    if first > last:
        return result
    expected = None
    run = 0
    for k in range(first, last + 1):
        left = samples[2 * k]
        if left == 0.0:
            run += 1
            continue
        if run:
            result["silent_runs"] += 1
            result["silent_frames"] += run
            result["longest_silence"] = max(result["longest_silence"], run)
            run = 0
        result["heard"] += 1
        index = int(round(left / STEP)) - 1
        if expected is not None and index != expected:
            result["jumps"] += 1
            result["missing"] += max(0, index - expected)
        if expected is None:
            first_index = index
        expected = index + 1
    result["span"] = expected - first_index
    return result


def print_gaps(label, gaps):
    print(f"{label}: {gaps['heard']} frames heard, {gaps['silent_runs']} silent runs "
          f"({gaps['silent_frames']} frames, longest {gaps['longest_silence']} = "
          f"{1000.0 * gaps['longest_silence'] / RATE:.1f} ms), {gaps['jumps']} jumps "
          f"({gaps['missing']} frames missing)")


class PtyLive:
    """livefx on a pseudo-terminal; its stderr goes to a file; the terminal's output is read
    and kept."""

    def __init__(self, argv, errors):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            fd = os.open(errors, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
            os.dup2(fd, 2)
            os.execv(argv[0], argv)
        self.output = bytearray()
        self.status = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return
            if not chunk:
                return
            self.output += chunk

    def type(self, data):
        os.write(self.master, data)

    def readouts(self):
        return self.output.count(b"\r")

    def wait(self, timeout):
        """Seconds to the end, or None if it did not end within `timeout`."""
        start = time.monotonic()
        while time.monotonic() - start < timeout:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = status
                return time.monotonic() - start
            time.sleep(0.002)
        return None

    def kill(self):
        if self.status is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
            self.status = -9
        os.close(self.master)


def wait_readouts(live, count, timeout=10):
    start = time.monotonic()
    while live.readouts() < count and time.monotonic() - start < timeout:
        time.sleep(0.01)


def errors_of(path):
    with open(path, "rb") as f:
        return f.read().decode(errors="replace").strip()


def probe_stall(livefx, seconds):
    with tempfile.TemporaryDirectory() as work:
        feeder = start_feeder(work, seconds + 14)
        live = PtyLive([livefx], os.path.join(work, "errors"))
        wait_readouts(live, 20)
        live.type(b"3")
        time.sleep(1)
        recorder, path = start_recorder(work)
        time.sleep(2)
        live.type(b"\x13")  # Ctrl-S: the terminal stops taking output
        time.sleep(seconds)
        live.type(b"\x11")  # Ctrl-Q
        time.sleep(3)
        live.type(b"\x1b")
        took = live.wait(10)
        live.kill()
        time.sleep(0.3)
        end(recorder)
        end(feeder)
        print(f"console stall of {seconds} s (Ctrl-S on the terminal), Normal on the counter "
              f"signal:")
        print_gaps("  recording", analyse(path))
        print(f"  Escape after the stall ended it in "
              f"{'%.0f ms' % (1000 * took) if took is not None else 'more than 10 s'}")
        print(f"  stderr: {errors_of(os.path.join(work, 'errors')) or '(empty)'}")


def probe_escape_stalled(livefx):
    with tempfile.TemporaryDirectory() as work:
        live = PtyLive([livefx], os.path.join(work, "errors"))
        wait_readouts(live, 20)
        live.type(b"\x13")
        time.sleep(2)
        live.type(b"\x1b")
        took = live.wait(30)
        live.kill()
        print(f"Escape with the terminal's output stopped (Ctrl-S): "
              f"{'%.0f ms to the end' % (1000 * took) if took is not None else 'not ended in 30 s'}")


def sigterm_and_time(proc, cap):
    proc.send_signal(signal.SIGTERM)
    start = time.monotonic()
    try:
        proc.wait(cap)
        return time.monotonic() - start
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


def fill(fd):
    """Fills a pipe all but the room of the banner, so that the first flush of the readout
    blocks."""
    import fcntl
    capacity = fcntl.fcntl(fd, 1032)  # F_GETPIPE_SZ
    os.write(fd, b"x" * (capacity - 64))


# 43 readout lines a second of 14 bytes each fill the 4 KiB buffer of redirected stdout in
# about 7 s; the pipe behind it is full from the start.
STALL_WAIT_S = 10


def probe_sigterm_pipe(livefx, cap=30):
    reader_r, reader_w = os.pipe()  # nobody ever reads reader_r
    fill(reader_w)
    proc = subprocess.Popen([livefx], stdin=subprocess.DEVNULL, stdout=reader_w,
                            stderr=subprocess.DEVNULL)
    os.close(reader_w)
    time.sleep(STALL_WAIT_S)
    took = sigterm_and_time(proc, cap)
    os.close(reader_r)
    print(f"SIGTERM with stdout a full pipe nobody reads (after {STALL_WAIT_S} s): "
          f"{'%.0f ms to the end' % (1000 * took) if took is not None else f'not ended in {cap} s'}")


def probe_sigterm_fifo(livefx, cap=30):
    with tempfile.TemporaryDirectory() as work:
        fifo = os.path.join(work, "fifo")
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", fifo], stdout=subprocess.DEVNULL)
        writer = os.open(fifo, os.O_WRONLY)
        reader.send_signal(signal.SIGSTOP)  # the reader stalls
        time.sleep(0.2)
        fill(writer)
        proc = subprocess.Popen([livefx], stdin=subprocess.DEVNULL, stdout=writer,
                                stderr=subprocess.DEVNULL)
        os.close(writer)
        time.sleep(STALL_WAIT_S)
        took = sigterm_and_time(proc, cap)
        reader.send_signal(signal.SIGCONT)
        reader.kill()
        reader.wait()
        print(f"SIGTERM with stdout a FIFO whose reader is stopped: "
              f"{'%.0f ms to the end' % (1000 * took) if took is not None else f'not ended in {cap} s'}")


def sound_pids():
    """The server and the silent streams that keep its sinks running."""
    folder = os.path.dirname(os.environ["PULSE_SERVER"][len("unix:"):])
    pids = []
    for name in os.listdir(folder):
        if name.endswith(".pid"):
            with open(os.path.join(folder, name)) as f:
                pids.append(f.read().strip())
    return pids


def real_time(pids):
    """Puts every thread of the processes at real-time priority, as a desktop's sound server
    and players run; silently nothing where the system does not grant it."""
    for pid in pids:
        subprocess.run(["chrt", "-a", "-f", "-p", "5", str(pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def start_livefx_normal(livefx, stdout, stderr):
    """livefx with its keys on a pipe, switched to Normal. The pipe's write end comes back for
    more keys (Escape) or to close."""
    r, w = os.pipe()
    proc = subprocess.Popen([livefx], stdin=r, stdout=stdout, stderr=stderr)
    os.close(r)
    os.write(w, b"3")
    return proc, w


def probe_load(livefx, seconds):
    loops = 2 * os.cpu_count()
    with tempfile.TemporaryDirectory() as work:
        feeder = start_feeder(work, seconds + 15)
        errors = os.path.join(work, "errors")
        proc, w = start_livefx_normal(livefx, subprocess.DEVNULL, open(errors, "wb"))
        time.sleep(1)
        recorder, path = start_recorder(work)
        real_time(sound_pids() + [feeder.pid, recorder.pid])
        time.sleep(1)
        busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(loops)]
        time.sleep(seconds)
        for b in busy:
            b.kill()
        for b in busy:
            b.wait()
        time.sleep(1)
        os.write(w, b"\x1b")
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        os.close(w)
        time.sleep(0.3)
        end(recorder)
        end(feeder)
        text = errors_of(errors)
        gaps = analyse(path)
        under = sum(int(w.split()[-2]) for w in text.splitlines() if "underrun" in w
                    and w.split()[-2].isdigit())
        over = sum(int(w.split()[-2]) for w in text.splitlines() if "overrun" in w
                   and w.split()[-2].isdigit())
        print(f"{seconds} s with {loops} busy loops: underruns {under}, overruns {over}, holes "
              f"{gaps['silent_runs'] + gaps['jumps']} (silent runs {gaps['silent_runs']}, "
              f"longest {gaps['longest_silence']} frames; jumps {gaps['jumps']}, "
              f"{gaps['missing']} frames missing)")
        print(f"  stderr: {text or '(empty)'}")


def probe_quit(livefx):
    with tempfile.TemporaryDirectory() as work:
        feeder = start_feeder(work, 20)
        time.sleep(0.5)
        recorder, path = start_recorder(work)
        out = os.path.join(work, "out")
        proc, w = start_livefx_normal(livefx, open(out, "wb"), subprocess.DEVNULL)
        time.sleep(5)
        os.write(w, b"\x1b")
        start = time.monotonic()
        proc.wait(10)
        took = time.monotonic() - start
        os.close(w)
        time.sleep(1.0)
        end(recorder)
        end(feeder)
        with open(out, "rb") as f:
            blocks = f.read().count(b"\r")
        gaps = analyse(path)
        heard = gaps["span"]
        print(f"quit after 5 s: {blocks} blocks processed ({blocks * 1024} frames), "
              f"the heard counter spans {heard} frames ({gaps['jumps']} jumps): "
              f"{blocks * 1024 - heard} frames ({1000.0 * (blocks * 1024 - heard) / RATE:.0f} ms)"
              f" not heard; Escape to the end {1000 * took:.0f} ms")


def server_pid():
    sock = os.environ["PULSE_SERVER"][len("unix:"):]
    with open(os.path.join(os.path.dirname(sock), "server.pid")) as f:
        return int(f.read())


def probe_server_stop(livefx):
    with tempfile.TemporaryDirectory() as work:
        live = PtyLive([livefx], os.path.join(work, "errors"))
        wait_readouts(live, 20)
        pid = server_pid()
        os.kill(pid, signal.SIGSTOP)
        try:
            time.sleep(2)
            before = live.readouts()
            time.sleep(2)
            during = live.readouts() - before
            live.type(b"\x1b")
            took = live.wait(30)
        finally:
            os.kill(pid, signal.SIGCONT)
        live.kill()
        print(f"server stopped (SIGSTOP): {during} readouts in the 2 s after the first 2 s "
              f"({during / 2:.1f} blocks/s); Escape to the end "
              f"{'%.0f ms' % (1000 * took) if took is not None else 'more than 30 s'}")
        print(f"  stderr: {errors_of(os.path.join(work, 'errors')) or '(empty)'}")


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True,
                          text=True).stdout.strip()


CLICKS = 6


def click_samples():
    """CLICKS clicks, one a second, a quarter second into each second (left channel only)."""
    samples = array.array("f", bytes(8 * RATE * CLICKS))
    for c in range(CLICKS):
        for j in range(64):
            samples[2 * (c * RATE + RATE // 4 + j)] = 0.5
    return samples


def run_for_clicks(command, errors, play_clicks):
    """Runs PROGRAM (livefx in Normal, or another program ended with SIGINT) while
    play_clicks() plays the clicks."""
    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            stderr=open(errors, "wb"))
    if os.path.basename(command[0]) == "livefx":
        proc.stdin.write(b"3")
        proc.stdin.flush()
    time.sleep(2)
    play_clicks()
    time.sleep(1)
    if os.path.basename(command[0]) == "livefx":
        proc.stdin.write(b"\x1b")
        proc.stdin.flush()
    else:
        proc.send_signal(signal.SIGINT)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def print_round_trip(command, data, errors, where=""):
    """The straight clicks come at exact intervals from the first one on; each is followed,
    within the interval, by the copy through the program."""
    n = len(data) // 2
    onsets = []
    k = 0
    while k < n:
        if data[2 * k] != 0.0:
            onsets.append(k)
            k += 2048
        else:
            k += 1
    gaps = []
    if onsets:
        for c in range(CLICKS):
            straight = onsets[0] + c * RATE
            later = [t - straight for t in onsets if 0 < t - straight < RATE]
            if later:
                gaps.append(min(later))
    gaps.sort()
    name = " ".join(os.path.basename(command[0]) if i == 0 else a
                    for i, a in enumerate(command)) + where
    if gaps:
        ms = [1000.0 * g / RATE for g in gaps]
        print(f"round trip through {name}: median {ms[len(ms) // 2]:.1f} ms "
              f"(min {ms[0]:.1f}, max {ms[-1]:.1f}; {len(ms)} clicks of {CLICKS})")
    else:
        print(f"round trip through {name}: no click came through ({len(onsets)} onsets)")
    if errors_of(errors):
        print(f"  stderr: {errors_of(errors)}")


def probe_latency(command):
    """A click played into a combined sink reaches livefx_out twice: straight (the reference)
    and through the program (livefx_in -> program -> livefx_out). Both arrive in one recording
    of livefx_out.monitor, so the gap between them is timed by the server's own clock. The click
    comes once a second; the first sound after each straight click is its copy."""
    module = pactl("load-module", "module-combine-sink", "sink_name=livefx_probe",
                   "slaves=livefx_in,livefx_out", "rate=44100", "channels=2",
                   "format=float32le", "adjust_time=0")
    try:
        with tempfile.TemporaryDirectory() as work:
            click = os.path.join(work, "click.raw")
            write_file(click, click_samples().tobytes())
            recorder, path = start_recorder(work)
            errors = os.path.join(work, "errors")
            run_for_clicks(command, errors, lambda: subprocess.run(
                ["pacat", "--playback", "-d", "livefx_probe"] + PULSE,
                stdin=open(click, "rb"), stderr=subprocess.DEVNULL))
            end(recorder)
            data = array.array("f")
            with open(path, "rb") as f:
                raw = f.read()
            data.frombytes(raw[: len(raw) // 8 * 8])
            print_round_trip(command, data, errors)
    finally:
        pactl("unload-module", module)


def float_wav(samples):
    """A stereo 32-bit float WAV file of the interleaved samples at RATE."""
    body = samples.tobytes()
    fmt = (3).to_bytes(2, "little") + (2).to_bytes(2, "little") + RATE.to_bytes(4, "little") + \
        (8 * RATE).to_bytes(4, "little") + (8).to_bytes(2, "little") + (32).to_bytes(2, "little")
    return b"RIFF" + (4 + 8 + len(fmt) + 8 + len(body)).to_bytes(4, "little") + b"WAVE" + \
        b"fmt " + len(fmt).to_bytes(4, "little") + fmt + \
        b"data" + len(body).to_bytes(4, "little") + body


def wav_samples(path):
    """The float samples of a WAV file that pw-record wrote."""
    with open(path, "rb") as f:
        raw = f.read()
    at = 12
    while at + 8 <= len(raw):
        size = int.from_bytes(raw[at + 4:at + 8], "little")
        if raw[at:at + 4] == b"data":
            body = raw[at + 8:at + 8 + size] if size not in (0, 0xFFFFFFFF) else raw[at + 8:]
            data = array.array("f")
            data.frombytes(body[: len(body) // 8 * 8])
            return data
        at += 8 + size + (size & 1)
    return array.array("f")


def pw_link(source, target):
    for _ in range(100):
        if subprocess.run(["pw-link", source, target], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return True
        time.sleep(0.02)
    return False


def probe_latency_pipewire(command):
    """The same on a PipeWire session (scripts/pipewire-server.sh): the click player's ports are
    linked by hand to both the virtual source livefx_in and the sink livefx_out, and the sink is
    recorded; one graph clock times both paths."""
    with tempfile.TemporaryDirectory() as work:
        click = os.path.join(work, "click.wav")
        write_file(click, float_wav(click_samples()))
        path = os.path.join(work, "recording.wav")
        recorder = subprocess.Popen(
            ["pw-record", "--target", "livefx_out", "-P", "{ stream.capture.sink = true }",
             "--rate", str(RATE), "--channels", "2", "--format", "f32", path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def play_clicks():
            player = subprocess.Popen(
                ["pw-play", "-P", "{ node.autoconnect = false node.name = livefx_probe }", click],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for side in ("FL", "FR"):
                pw_link(f"livefx_probe:output_{side}", f"livefx_in:input_{side}")
                pw_link(f"livefx_probe:output_{side}", f"livefx_out:playback_{side}")
            player.wait(CLICKS + 10)

        errors = os.path.join(work, "errors")
        run_for_clicks(command, errors, play_clicks)
        recorder.send_signal(signal.SIGINT)
        try:
            recorder.wait(5)
        except subprocess.TimeoutExpired:
            recorder.kill()
        print_round_trip(command, wav_samples(path), errors, " (PipeWire)")


def server_log():
    return os.path.join(os.path.dirname(os.environ["PULSE_SERVER"][len("unix:"):]), "server.log")


def log_size():
    try:
        return os.path.getsize(server_log())
    except OSError:
        return 0


def server_underruns(start, stop):
    """The server's underruns of each playback stream between two offsets of its log, by the
    stream's media name: what the pulse plugin never tells its client."""
    counts = {}
    with open(server_log(), "rb") as f:
        f.seek(start)
        text = f.read(max(0, stop - start)).decode(errors="replace")
    for name in re.findall(r"Implicit underrun of '([^']*)'", text):
        counts[name] = counts.get(name, 0) + 1
    return counts


def cpu_of(usage):
    return usage.ru_utime + usage.ru_stime


def probe_holes(livefx, seconds):
    """livefx in Normal for SECONDS on the counter signal, with the server, its silent streams,
    the feeder and the recorder at real-time priority as on a desktop, so that a hole is
    livefx's or its path's and not a starved helper's. HELPERS=normal leaves them at normal
    priority, as the end-to-end tests run them."""
    with tempfile.TemporaryDirectory() as work:
        feeder = start_feeder(work, seconds + 15)
        errors = os.path.join(work, "errors")
        began = time.monotonic()
        proc, w = start_livefx_normal(livefx, subprocess.DEVNULL, open(errors, "wb"))
        time.sleep(1)
        recorder, path = start_recorder(work)
        if os.environ.get("HELPERS", "realtime") != "normal":
            real_time(sound_pids() + [feeder.pid, recorder.pid])
        time.sleep(1)
        start = log_size()
        time.sleep(seconds)
        stop = log_size()
        os.write(w, b"\x1b")
        usage = None
        deadline = time.monotonic() + 10
        while usage is None and time.monotonic() < deadline:
            pid, status, ru = os.wait4(proc.pid, os.WNOHANG)
            if pid == proc.pid:
                usage = ru
            else:
                time.sleep(0.01)
        if usage is None:
            proc.kill()
            usage = os.wait4(proc.pid, 0)[2]
        ran = time.monotonic() - began
        proc.returncode = 0
        os.close(w)
        time.sleep(0.3)
        end(recorder)
        end(feeder)
        text = errors_of(errors)
        gaps = analyse(path)
        under = sum(int(n) for n in re.findall(r"(\d+) underruns", text))
        counts = server_underruns(start, stop)
        ours = counts.pop("ALSA Playback", 0)
        others = sum(counts.values())
        # Figures on one line for bench/live_holes.sh: name=value pairs.
        print(f"seconds={seconds:g} holes={gaps['silent_runs'] + gaps['jumps']} "
              f"silent_runs={gaps['silent_runs']} longest={gaps['longest_silence']} "
              f"jumps={gaps['jumps']} missing={gaps['missing']} server_underruns={ours} "
              f"other_server_underruns={others} livefx_underruns={under} "
              f"cpu={cpu_of(usage):.3f} wall={ran:.3f} major_faults={usage.ru_majflt} "
              f"minor_faults={usage.ru_minflt}")
        if text:
            print(f"  stderr: {text}")


def probe_sox_cpu(seconds):
    proc = subprocess.Popen(["sox", "-q", "-d", "-d", "reverb"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=dict(os.environ, AUDIODRIVER="alsa"))
    time.sleep(seconds)
    proc.send_signal(signal.SIGINT)
    try:
        usage = os.wait4(proc.pid, 0)[2]
    finally:
        proc.returncode = 0
    print(f"sox_cpu={cpu_of(usage):.3f} seconds={seconds:g}")


def main():
    what = sys.argv[1]
    if what == "stall":
        probe_stall(sys.argv[2], float(sys.argv[3]))
    elif what == "escape-stalled":
        probe_escape_stalled(sys.argv[2])
    elif what == "sigterm-pipe":
        probe_sigterm_pipe(sys.argv[2])
    elif what == "sigterm-fifo":
        probe_sigterm_fifo(sys.argv[2])
    elif what == "load":
        probe_load(sys.argv[2], float(sys.argv[3]))
    elif what == "quit":
        probe_quit(sys.argv[2])
    elif what == "server-stop":
        probe_server_stop(sys.argv[2])
    elif what == "latency":
        probe_latency(sys.argv[2:])
    elif what == "latency-pipewire":
        probe_latency_pipewire(sys.argv[2:])
    elif what == "holes":
        probe_holes(sys.argv[2], float(sys.argv[3]))
    elif what == "sox-cpu":
        probe_sox_cpu(float(sys.argv[2]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
