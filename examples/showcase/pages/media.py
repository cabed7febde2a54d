'''Media: the Web Audio player with a live PCM stream, the audio player and the video player.

title: Media
order_name: 5
'''
import array
import math
import os
import tempfile
import wave

import quendal as qd
from quendal.qd_core.utils import convertPath2Url

from showcase_util import have, heading, not_built, side_by_side

heading("Media")

RATE = 48000


def _tone(path, seconds=1.5, freq=440.0, rate=16000):
    samples = array.array("h", (
        int(12000 * math.sin(2 * math.pi * freq * i / rate) * min(1.0, (seconds * rate - i) / 2000))
        for i in range(int(seconds * rate))))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def _chord(seconds=2.0):
    """Stereo PCM, 20 ms a chunk: A on the left, C sharp on the right, rising and falling."""
    frames = int(seconds * RATE)
    step = RATE // 50
    for start in range(0, frames, step):
        chunk = array.array("h")
        for i in range(start, min(start + step, frames)):
            level = 9000 * math.sin(math.pi * i / frames)
            chunk.append(int(level * math.sin(2 * math.pi * 440 * i / RATE)))
            chunk.append(int(level * math.sin(2 * math.pi * 554.37 * i / RATE)))
        yield chunk.tobytes()


def _poster(path):
    try:
        from PIL import Image, ImageDraw
    except ImportError:
        return None
    img = Image.new("RGB", (480, 270), "#1f2d3d")
    draw = ImageDraw.Draw(img)
    for x in range(0, 480, 4):
        y = 135 + 80 * math.sin(x / 30)
        draw.line([(x, 135), (x, y)], fill="#409eff", width=3)
    img.save(path)
    return path


def _button(label, callback, kind="primary"):
    qd.template(f'<el-button type="{kind}" @click="onserver(\'click\')">{label}</el-button>',
                handlers={"click": callback})


_folder = os.path.join(tempfile.gettempdir(), "quendal-showcase")
os.makedirs(_folder, exist_ok=True)
_clip = os.path.join(_folder, "tone.wav")
if not os.path.exists(_clip):
    _tone(_clip)

if have("web_audio"):
    qd.html("<h3>Web Audio player</h3><p>A file, drawn as a waveform while it plays.</p>")
    qd.web_audio(_clip, minimal=False, show_wave=True, label="A generated tone")

    qd.html("<h3>A live PCM stream</h3><p>Python makes two seconds of stereo sound and pushes it "
            "to the page chunk by chunk; the stream writer evens out its loudness on the way and "
            "keeps a WAV copy, which the audio player below then loads. Press <b>Play a generated "
            "stream</b> to hear it and see its spectrum.</p>")
    live = qd.web_audio(stream_mode=True, show_wave=True, visualizer_type="spectrum",
                        minimal=False, label="Live stream")

    _kept = []

    def _play_stream():
        writer = live.stream_writer()
        writer.configure(RATE, 2)
        fd, kept = tempfile.mkstemp(dir=_folder, prefix="stream-", suffix=".wav")
        os.close(fd)
        while _kept:  # the copy of the stream before this one
            os.remove(_kept.pop())
        _kept.append(kept)
        writer.set_output_file(kept)
        for chunk in _chord():
            writer.write(chunk)
        writer.finish()
        if have("audio"):
            player.src = kept

    with side_by_side():
        _button("Play a generated stream", _play_stream)
        _button("Stop", lambda: live.stop(), kind="default")
else:
    not_built("web_audio")

if have("audio"):
    qd.html("<h3>Audio player</h3>")
    player = qd.audio(_clip, downloadable=True)
    _button("Jump to 0.5 s", lambda: player.seek(0.5), kind="default")
else:
    not_built("audio")

if have("video"):
    qd.html("<h3>Video player</h3><p>The video element plays the same clip here, with a poster.</p>")
    _png = os.path.join(_folder, "poster.png")
    _options = {"width": 480}
    if os.path.exists(_png) or _poster(_png):
        _options["poster"] = convertPath2Url(_png)
    qd.video(convertPath2Url(_clip), **_options)
else:
    not_built("video")
