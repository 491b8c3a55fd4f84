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

from aiortc import RTCPeerConnection

from aiortc_common import answer, close_on_stop, offer, run, write_file

EXPECTED = ["hello", b"\x00\x01bin", b""]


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
        await offer(pc, folder, deadline)
    else:
        await answer(pc, folder, deadline)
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
    await close_on_stop(pc, folder, deadline)


if __name__ == "__main__":
    run(main)
