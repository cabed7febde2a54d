"""The media players for the browser tests: a pushed PCM stream, and a file played by the
audio and video players through the media route."""
import array
import math
import os
import tempfile
import wave

import quendal as qd
from quendal.qd_core.utils import convertPath2Url

RATE = 8000
FRAMES = 6000  # stereo sample frames pushed
# Frame lengths of the push: odd ones cut samples, the others cut stereo frames.
CUTS = [1, 3, 1001, 999, 4097, 2, 6]


def _tone_file():
    path = os.path.join(tempfile.mkdtemp(prefix="qd-media-test-"), "tone.wav")
    samples = array.array("h", (int(8000 * math.sin(2 * math.pi * 440 * i / 16000)) for i in range(24000)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(samples.tobytes())
    return path


def _pcm():
    # left i, right 2*i: a shifted byte or channel shows in the browser's sums at once
    out = array.array("h")
    for i in range(FRAMES):
        out.append(i % 10000)
        out.append(2 * (i % 10000))
    return out.tobytes()


status = qd.vuetify("""<div id="status">{{ data.text }}</div>""", data={"text": ""})


def button(bid, label, callback):
    return qd.vuetify(
        f"""<el-button id="{bid}" \\@click="onserver('click')">{label}</el-button>""",
        handlers={"click": callback})


stream = qd.web_audio(stream_mode=True, label="pushed stream", show_wave=True)


def push():
    data = _pcm()
    stream.send_audio_metadata(RATE, 2)
    at = 0
    for n in CUTS:
        stream.stream_binary(data[at:at + n])
        at += n
    stream.stream_binary(data[at:])
    status.text = "pushed"


button("push", "Push PCM", push)

clip = _tone_file()
player = qd.audio(clip, downloadable=True)
button("seek-audio", "Seek audio", lambda: player.seek(0.5))
film = qd.video(convertPath2Url(clip), width=320)

fetcher = qd.web_audio(label="fetched stream")
fetcher.on_stream_start(lambda event: setattr(status, "text", "stream started"))
button("fetch", "Fetch a stream", lambda: fetcher.start_stream(clip, 16000, 1))

tune = qd.web_audio(clip, label="tune", onplay=lambda event: setattr(status, "text", "playing"),
                    onpause=lambda: setattr(status, "text", "paused"))
button("play-tune", "Play", lambda: tune.play())
button("pause-tune", "Pause", lambda: tune.pause())
button("clear-tune", "Clear", lambda: (tune.setSrc(""), setattr(status, "text", "cleared")))

upload_player = qd.audio("", onsuccess=lambda event: setattr(status, "text", "uploaded " + event.value["name"]),
                         onreset=lambda: setattr(status, "text", "upload reset"))
