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
import sys

import aioice.ice

# Loopback only: aioice leaves out 127.0.0.1 when it gathers host addresses.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import (  # noqa: E402
    RTCPeerConnection,
    RTCRtpReceiver,
    RTCSessionDescription,
    VideoStreamTrack,
)


async def wait_file(path, deadline):
    loop = asyncio.get_running_loop()
    while not os.path.exists(path):
        if loop.time() > deadline:
            raise TimeoutError(path)
        await asyncio.sleep(0.02)
    await asyncio.sleep(0.02)
    with open(path, newline="") as f:
        return f.read()


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        f.write(text)
    os.rename(tmp, path)


def h264_only():
    caps = RTCRtpReceiver.getCapabilities("video")
    return [c for c in caps.codecs if c.mimeType in ("video/H264", "video/rtx")]


async def main(mode, folder):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + 60
    pc = RTCPeerConnection()
    result = os.path.join(folder, "result")
    stop = os.path.join(folder, "stop")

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
        await pc.setLocalDescription(await pc.createOffer())
        write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)
        answer = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
        await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
    else:
        offer = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
        await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
        for t in pc.getTransceivers():
            if t.kind == "video":
                t.setCodecPreferences(h264_only())
        pc.addTrack(VideoStreamTrack())
        await pc.setLocalDescription(await pc.createAnswer())
        write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)

    while not os.path.exists(stop) and loop.time() < deadline:
        await asyncio.sleep(0.05)
    await pc.close()


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1], sys.argv[2]))
    except Exception as e:  # reported to the test through the result file
        write_file(os.path.join(sys.argv[2], "result"), "error: %r" % (e,))
        sys.exit(1)
