"""A PulseAudio daemon of the test's own: a null sink whose monitor records what is played,
on a private socket, with nothing of the user's session. Raises when it cannot start: a
test that needs sound never passes without it."""

import array
import os
import shutil
import subprocess
import tempfile
import time

RATE = 16000  # recorded samples a second (mono, 16 bits)
WINDOW = RATE // 100  # 10 ms


class SoundServer:
    def __init__(self):
        for tool in ("pulseaudio", "pactl", "parec"):
            if not shutil.which(tool):
                raise RuntimeError("%s is not installed (packages pulseaudio, pulseaudio-utils)" % tool)
        self.root = tempfile.mkdtemp(prefix="tavik-pulse-")
        self.socket = os.path.join(self.root, "native")
        runtime = os.path.join(self.root, "run")
        os.mkdir(runtime, 0o700)
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("PULSE_")}
        self.env.update(HOME=self.root, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=os.path.join(runtime, "pulse"),
                        XDG_CONFIG_HOME=os.path.join(self.root, "config"), PULSE_SERVER="unix:" + self.socket)
        self.log = open(os.path.join(self.root, "daemon.log"), "wb")
        self.daemon = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
             "--log-target=stderr", "--load=module-null-sink sink_name=speakers rate=%d" % RATE,
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + self.socket],
            env=self.env, stdout=self.log, stderr=self.log)
        deadline = time.monotonic() + 20
        while subprocess.run(["pactl", "info"], env=self.env, capture_output=True).returncode != 0:
            if self.daemon.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError("the sound server did not start: %s" % self.daemon_log())
            time.sleep(0.1)
        subprocess.run(["pactl", "set-default-sink", "speakers"], env=self.env, check=True, capture_output=True)
        self.recorder = None

    def daemon_log(self):
        with open(os.path.join(self.root, "daemon.log"), "rb") as f:
            return f.read().decode(errors="replace")[-2000:]

    def client_env(self):
        """What a client (tavik) needs to reach this server."""
        return {"PULSE_SERVER": "unix:" + self.socket}

    def record(self):
        """Starts recording what the sink plays, into a new file."""
        self.stop_recording()
        self.recording = os.path.join(self.root, "recorded%d.raw" % time.monotonic_ns())
        self.recorder = subprocess.Popen(
            ["parec", "-d", "speakers.monitor", "--format=s16le", "--rate=%d" % RATE, "--channels=1", "--raw",
             "--latency-msec=10", self.recording], env=self.env, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while self.recorded_samples() < RATE // 10:
            if self.recorder.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("parec records nothing")
            time.sleep(0.02)

    def recorded_samples(self):
        try:
            return os.path.getsize(self.recording) // 2
        except OSError:
            return 0

    def samples(self):
        with open(self.recording, "rb") as f:
            data = f.read()
        return array.array("h", data[:len(data) // 2 * 2])

    def stop_recording(self):
        if self.recorder and self.recorder.poll() is None:
            self.recorder.terminate()
            self.recorder.wait()
        self.recorder = None

    def close(self):
        self.stop_recording()
        if self.daemon.poll() is None:
            self.daemon.terminate()
            try:
                self.daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


def loud_windows(samples, start=0, threshold=300):
    """Indexes (in samples) of the 10 ms windows from `start` on that hold sound."""
    return [i for i in range(start, len(samples) - WINDOW + 1, WINDOW)
            if max(abs(x) for x in samples[i:i + WINDOW]) > threshold]


def sounding_seconds(samples, start=0):
    """From the first to the last window that holds sound, in seconds (0 for silence)."""
    loud = loud_windows(samples, start)
    return (loud[-1] + WINDOW - loud[0]) / RATE if loud else 0.0


def pitch(samples, start=0):
    """The median pitch in Hz of the voiced stretches from `start` on (0 for none): for 32 ms
    pieces that hold sound, the lag between 80 and 400 Hz at which the piece is most like
    itself, where that likeness is strong."""
    low = samples[start::2]  # 8000 a second is plenty for a voice's pitch
    rate, size = RATE // 2, 256
    found = []
    for i in range(0, len(low) - size - rate // 80, size):
        piece = low[i:i + size + rate // 80]
        if max(abs(x) for x in piece[:size]) < 1000:
            continue
        energy = sum(x * x for x in piece[:size])
        best, best_lag = 0.0, 0
        for lag in range(rate // 400, rate // 80 + 1):
            likeness = sum(piece[j] * piece[j + lag] for j in range(size)) / energy
            if likeness > best:
                best, best_lag = likeness, lag
        if best > 0.6:
            found.append(rate / best_lag)
    found.sort()
    return found[len(found) // 2] if found else 0.0
