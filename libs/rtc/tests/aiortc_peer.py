#!/usr/bin/python3
"""The other side of the interoperability test: an aiortc peer on loopback.

    aiortc_peer.py offer|answer DIR

"offer": writes DIR/aiortc.sdp (its offer, with channel "aiortc-chan"),
waits for DIR/ostrel.sdp (the answer).  "answer": waits for DIR/ostrel.sdp
(the offer), writes DIR/aiortc.sdp (its answer) and opens "aiortc-chan"
once connected.  Either way it echoes every message received on a channel
the other side opened, sends "hello" (text), b"\\x00\\x01bin" (binary) and an
empty binary message on its own channel, checks that they come back
unchanged, and writes DIR/result ("ok" or the reason of a failure).  It ends
after 60 s at the latest, or when DIR/stop appears.
"""

import asyncio
import os
import sys

import aioice.ice

# Loopback only: aioice leaves out 127.0.0.1 when it gathers host addresses.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCPeerConnection, RTCSessionDescription  # noqa: E402

EXPECTED = ["hello", b"\x00\x01bin", b""]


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


async def main(mode, folder):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + 60
    pc = RTCPeerConnection()
    echoed = []
    done = asyncio.Event()
    failure = []

    def start_own(channel):
        @channel.on("open")
        def on_open():
            for m in EXPECTED:
                channel.send(m)

        @channel.on("message")
        def on_message(message):
            echoed.append(message)
            if len(echoed) == len(EXPECTED):
                if echoed != EXPECTED:
                    failure.append("echo differs: %r" % (echoed,))
                done.set()

        if channel.readyState == "open":
            on_open()

    @pc.on("datachannel")
    def on_datachannel(channel):
        @channel.on("message")
        def on_message(message):
            channel.send(message)

    if mode == "offer":
        own = pc.createDataChannel("aiortc-chan")
        start_own(own)
        await pc.setLocalDescription(await pc.createOffer())
        write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)
        answer = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
        await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))
    else:
        offer = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
        await pc.setRemoteDescription(RTCSessionDescription(sdp=offer, type="offer"))
        await pc.setLocalDescription(await pc.createAnswer())
        write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)
        while pc.sctp is None or pc.sctp.transport.state != "connected":
            if loop.time() > deadline:
                raise TimeoutError("connection")
            await asyncio.sleep(0.02)
        own = pc.createDataChannel("aiortc-chan")
        start_own(own)

    try:
        await asyncio.wait_for(done.wait(), max(1.0, deadline - loop.time()))
    except asyncio.TimeoutError:
        failure.append("no echo (got %r)" % (echoed,))
    write_file(os.path.join(folder, "result"), failure[0] if failure else "ok")
    stop = os.path.join(folder, "stop")
    while not os.path.exists(stop) and loop.time() < deadline:
        await asyncio.sleep(0.05)
    await pc.close()


if __name__ == "__main__":
    try:
        asyncio.run(main(sys.argv[1], sys.argv[2]))
    except Exception as e:  # reported to the test through the result file
        write_file(os.path.join(sys.argv[2], "result"), "error: %r" % (e,))
        sys.exit(1)
