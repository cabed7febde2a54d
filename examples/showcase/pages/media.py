'''Media: an audio clip made on the fly.

title: Media
order_name: 5
'''
import math
import os
import struct
import tempfile
import wave

import quendal as qd

from showcase_util import have, heading, not_built

heading("Media")


def _tone(path, seconds=1.0, freq=440.0, rate=16000):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(
            struct.pack("<h", int(12000 * math.sin(2 * math.pi * freq * i / rate)))
            for i in range(int(seconds * rate))))


if have("audio"):
    clip = os.path.join(tempfile.gettempdir(), "quendal-showcase-tone.wav")
    if not os.path.exists(clip):
        _tone(clip)
    qd.audio(clip)
else:
    not_built("audio")
