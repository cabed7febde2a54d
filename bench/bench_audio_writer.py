"""Throughput of the PCM stream writer's `write`, against NumPy doing the same arithmetic.

Feeds 10 s of 48 kHz stereo PCM (a sine, loud enough that the gain is applied to every chunk)
in 20 ms chunks to an `AudioStreamWriter` whose player drops what it is sent, and in the same
run hands the same chunks to a NumPy baseline that does the writer's work per chunk: the
largest magnitude in 32 bits and the count of samples above 800, the int16 gain with clipping
to +-32767, and the batching into frames of 4096 bytes or more. Prints the median time of
several interleaved runs of each and their ratio (the writer's throughput over NumPy's;
above 1 means the writer is faster).

    /usr/bin/python3 bench/bench_audio_writer.py
"""
import importlib
import math
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

import numpy as np  # noqa: E402

import quendal  # noqa: E402,F401

AudioStreamWriter = importlib.import_module("quendal.qd_ui.web_audio").AudioStreamWriter

RATE, CHANNELS, SECONDS = 48000, 2, 10
CHUNK_FRAMES = RATE // 50  # 20 ms
RUNS = 9


class NullPlayer:
    def send_audio_metadata(self, sample_rate, channels):
        pass

    def stream_binary(self, data):
        pass

    def stop(self):
        pass


def make_chunks():
    t = np.arange(RATE * SECONDS) / RATE
    left = 10000 * np.sin(2 * math.pi * 440 * t)
    right = 8000 * np.sin(2 * math.pi * 660 * t)
    pcm = np.empty(2 * len(t), dtype=np.int16)
    pcm[0::2], pcm[1::2] = left.astype(np.int16), right.astype(np.int16)
    data = pcm.tobytes()
    step = CHUNK_FRAMES * CHANNELS * 2
    return [data[i:i + step] for i in range(0, len(data), step)]


def run_writer(chunks):
    w = AudioStreamWriter(NullPlayer())
    w.configure(RATE, CHANNELS)
    w._initial_delay_sent = True  # the one 80 ms pause is no arithmetic
    start = time.perf_counter()
    for chunk in chunks:
        w.write(chunk)
    w.flush()
    return time.perf_counter() - start


def run_numpy(chunks, scale=1.3):
    player = NullPlayer()
    buffer = b""
    start = time.perf_counter()
    for chunk in chunks:
        samples = np.frombuffer(chunk, dtype=np.int16)
        magnitudes = np.abs(samples.astype(np.int32))
        current_max = int(magnitudes.max())
        loud = int(np.count_nonzero(magnitudes > 800))
        if current_max > 100 and loud / len(samples) < 0.3:
            pass
        out = np.clip(samples.astype(np.float64) * scale, -32767, 32767).astype(np.int16)
        buffer += out.tobytes()
        if len(buffer) >= 4096:
            player.stream_binary(buffer)
            buffer = b""
    if buffer:
        player.stream_binary(buffer)
    return time.perf_counter() - start


def main():
    chunks = make_chunks()
    total = sum(map(len, chunks))
    run_writer(chunks), run_numpy(chunks)  # warm up
    writer, baseline = [], []
    for _ in range(RUNS):
        writer.append(run_writer(chunks))
        baseline.append(run_numpy(chunks))
    w, b = statistics.median(writer), statistics.median(baseline)
    print(f"{len(chunks)} chunks, {total / 1e6:.2f} MB of PCM, median of {RUNS} runs each")
    print(f"AudioStreamWriter.write: {w * 1000:7.2f} ms  ({total / w / 1e6:7.1f} MB/s)")
    print(f"NumPy baseline:          {b * 1000:7.2f} ms  ({total / b / 1e6:7.1f} MB/s)")
    print(f"throughput ratio (writer / NumPy): {b / w:.2f}")


if __name__ == "__main__":
    main()
