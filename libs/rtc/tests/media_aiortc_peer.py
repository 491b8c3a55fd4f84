#!/usr/bin/python3
"""The other side of the video interoperability test: aiortc on loopback.

    media_aiortc_peer.py receive|send DIR

"receive": offers a receive-only H.264 video section (DIR/aiortc.sdp),
waits for the answer (DIR/ostrel.sdp), decodes the incoming track and
writes DIR/result "ok" after 30 decoded frames.  "send": waits for the
offer (DIR/ostrel.sdp), answers (DIR/aiortc.sdp) with aiortc's test video
track encoded as H.264, and sends until DIR/stop appears.  Either way it
ends after 60 s at the latest, or when DIR/stop appears.
"""

import asyncio
import os

from aiortc import RTCPeerConnection, RTCRtpReceiver, VideoStreamTrack

from aiortc_common import answer, close_on_stop, offer, run, write_file


def h264_only():
    caps = RTCRtpReceiver.getCapabilities("video")
    return [c for c in caps.codecs if c.mimeType in ("video/H264", "video/rtx")]


async def main(mode, folder):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + 60
    pc = RTCPeerConnection()
    result = os.path.join(folder, "result")

    if mode == "receive":
        decoded = []

        async def consume(track):
            while True:
                frame = await track.recv()
                decoded.append((frame.width, frame.height))
                if len(decoded) == 30:
                    write_file(result, "ok %dx%d" % decoded[-1])

        @pc.on("track")
        def on_track(track):
            asyncio.ensure_future(consume(track))

        t = pc.addTransceiver("video", direction="recvonly")
        t.setCodecPreferences(h264_only())
        await offer(pc, folder, deadline)
    else:

        def prepare():
            for t in pc.getTransceivers():
                if t.kind == "video":
                    t.setCodecPreferences(h264_only())
            pc.addTrack(VideoStreamTrack())

        await answer(pc, folder, deadline, prepare)

    await close_on_stop(pc, folder, deadline)


if __name__ == "__main__":
    run(main)
