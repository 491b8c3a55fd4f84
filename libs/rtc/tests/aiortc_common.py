"""What the aiortc peers of the interoperability tests share: loopback-only
gathering, the files through which the descriptions travel, the offer and
answer exchange, the wait for DIR/stop and the entry point that reports a
failure through DIR/result.
"""

import asyncio
import os
import sys

import aioice.ice

# Loopback only: aioice leaves out 127.0.0.1 when it gathers host addresses.
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

from aiortc import RTCSessionDescription  # noqa: E402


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


async def offer(pc, folder, deadline):
    """Writes our offer to DIR/aiortc.sdp and applies the answer in DIR/ostrel.sdp."""
    await pc.setLocalDescription(await pc.createOffer())
    write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)
    answer = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=answer, type="answer"))


async def answer(pc, folder, deadline, prepare=None):
    """Applies the offer in DIR/ostrel.sdp, calls prepare() and writes our
    answer to DIR/aiortc.sdp."""
    remote = await wait_file(os.path.join(folder, "ostrel.sdp"), deadline)
    await pc.setRemoteDescription(RTCSessionDescription(sdp=remote, type="offer"))
    if prepare is not None:
        prepare()
    await pc.setLocalDescription(await pc.createAnswer())
    write_file(os.path.join(folder, "aiortc.sdp"), pc.localDescription.sdp)


async def close_on_stop(pc, folder, deadline):
    """Waits for DIR/stop (or the deadline) and closes the connection."""
    loop = asyncio.get_running_loop()
    stop = os.path.join(folder, "stop")
    while not os.path.exists(stop) and loop.time() < deadline:
        await asyncio.sleep(0.05)
    await pc.close()


def run(main):
    """Runs main(mode, folder) from the command line; a failure is reported
    to the test through DIR/result."""
    try:
        asyncio.run(main(sys.argv[1], sys.argv[2]))
    except Exception as e:
        write_file(os.path.join(sys.argv[2], "result"), "error: %r" % (e,))
        sys.exit(1)
