#!/usr/bin/python3
"""A Modbus slave for tests and benchmarks: pymodbus's server over TCP, or over a serial device
in RTU or ASCII framing, with a datastore of SIZE coils, discrete inputs, holding and input
registers from address 0 (zero_mode: the address on the wire is the index).

With --units U1,U2,... each of those slave numbers has a datastore of its own and other
numbers get no answer; without it every slave number reaches the one datastore.

Prints "ready tcp ADDRESS PORT" or "ready serial DEVICE" once it serves, then takes command
lines on its standard input:
  get AREA START COUNT        -> "data V1 V2 ..."  (AREA: co, di, hr, ir)
  set AREA START V1 V2 ...    -> "ok"
  unit U                      -> "ok": get and set reach slave U's datastore from now on
  log                         -> "log F,U,A,N ...": the requests served since the last "log"
                                 (function, slave, wire address, count of values)
  garble KIND                 -> "ok": TCP: the next reply comes whole but does not answer
                                 its request (KIND function: another function code; length: a
                                 byte count two more than asked, with two bytes more)
  garbled                     -> "garbled N": the replies garbled so far
  flip AREA ADDRESS BIT MS    -> "ok": a program of the slave inverts that bit every MS ms
  flips                       -> "flips N U": its inversions so far, and how often it found
                                 the bit set back to what it held before its last one
  written AREA ADDRESS        -> "written V1 V2 ...": the values the masters' writes put there
                                 since the last "written" of it, in order (AREA: co or hr)
and ends when its standard input closes.
"""

import argparse
import asyncio
import logging
import sys

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server import StartAsyncSerialServer, StartAsyncTcpServer
from pymodbus.transaction import ModbusAsciiFramer, ModbusRtuFramer, ModbusSocketFramer

AREAS = {"co": 1, "di": 2, "hr": 3, "ir": 4}
# The fault the next TCP reply carries ("function" or "length"), and the replies garbled.
GARBLE = {"next": None, "done": 0}
FLIPS = {"task": None, "flips": 0, "undone": 0}
REQUESTS = []
# The values written by requests, by area and address, in order.
WRITTEN = {}
WRITE_AREAS = {5: "co", 15: "co", 6: "hr", 16: "hr", 22: "hr", 23: "hr"}
# A slave nobody asks for its log keeps only the latest requests.
KEPT = 100000


def note(text):
    if len(REQUESTS) >= KEPT:
        del REQUESTS[: KEPT // 2]
    REQUESTS.append(text)


class RecordingContext(ModbusSlaveContext):
    """A datastore that notes every request the server serves from it."""

    def __init__(self, unit, **kwargs):
        super().__init__(**kwargs)
        self.unit = unit

    def getValues(self, fc_as_hex, address, count=1):
        # Single writes read back what they wrote: only the read functions are noted here.
        if fc_as_hex in (1, 2, 3, 4):
            note(f"{fc_as_hex},{self.unit},{address},{count}")
        return super().getValues(fc_as_hex, address, count)

    def setValues(self, fc_as_hex, address, values):
        note(f"{fc_as_hex},{self.unit},{address},{len(values)}")
        if fc_as_hex in WRITE_AREAS:
            for i, value in enumerate(values):
                WRITTEN.setdefault((WRITE_AREAS[fc_as_hex], address + i), []).append(int(value))
        return super().setValues(fc_as_hex, address, values)


class GarblingFramer(ModbusSocketFramer):
    """The socket framer, with a reply garbled on request: still one whole frame."""

    def buildPacket(self, message):
        packet = super().buildPacket(message)
        kind, GARBLE["next"] = GARBLE["next"], None
        if kind == "function":
            packet = packet[:7] + bytes([packet[7] ^ 0x40]) + packet[8:]
        elif kind == "length":
            body = packet[6:8] + bytes([(packet[8] + 2) & 0xFF]) + packet[9:] + b"\0\0"
            packet = packet[:4] + len(body).to_bytes(2, "big") + body
        if kind:
            GARBLE["done"] += 1
        return packet


async def flip(store, area, address, bit, ms):
    """The slave's own program: inverts a bit, in the loop that serves the requests."""
    mask = 1 << bit
    left = None
    while True:
        await asyncio.sleep(ms / 1000)
        value = int(ModbusSlaveContext.getValues(store, area, address, 1)[0])
        if left is not None and (value & mask) != left:
            FLIPS["undone"] += 1
        value ^= mask
        ModbusSlaveContext.setValues(store, area, address, [value])
        left = value & mask
        FLIPS["flips"] += 1


def answer(stores, selected, line):
    words = line.split()
    store = stores[selected[0]]
    try:
        # The commands reach the datastore past the recording.
        if len(words) == 4 and words[0] == "get" and words[1] in AREAS:
            values = ModbusSlaveContext.getValues(store, AREAS[words[1]], int(words[2]),
                                                  int(words[3]))
            return "data " + " ".join(str(int(v)) for v in values)
        if len(words) >= 4 and words[0] == "set" and words[1] in AREAS:
            ModbusSlaveContext.setValues(store, AREAS[words[1]], int(words[2]),
                                         [int(v) for v in words[3:]])
            return "ok"
        if len(words) == 2 and words[0] == "unit" and int(words[1]) in stores:
            selected[0] = int(words[1])
            return "ok"
        if len(words) == 2 and words[0] == "garble" and words[1] in ("function", "length"):
            GARBLE["next"] = words[1]
            return "ok"
        if words == ["garbled"]:
            return f"garbled {GARBLE['done']}"
        if len(words) == 5 and words[0] == "flip" and words[1] in AREAS and not FLIPS["task"]:
            FLIPS["task"] = asyncio.get_running_loop().create_task(
                flip(store, AREAS[words[1]], int(words[2]), int(words[3]), int(words[4])))
            return "ok"
        if len(words) == 3 and words[0] == "written" and words[1] in ("co", "hr"):
            values = WRITTEN.pop((words[1], int(words[2])), [])
            return ("written " + " ".join(str(v) for v in values)).rstrip()
        if words == ["flips"]:
            return f"flips {FLIPS['flips']} {FLIPS['undone']}"
        if words == ["log"]:
            served = " ".join(REQUESTS)
            REQUESTS.clear()
            return ("log " + served).rstrip()
    except (ValueError, IndexError) as error:
        return "error " + str(error)
    return "error unknown command"


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--framer", choices=["tcp", "rtu", "ascii"], required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--device")
    parser.add_argument("--baud", type=int, default=9600)
    parser.add_argument("--size", type=int, default=2000)
    parser.add_argument("--units", default="")
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)

    def block():
        return ModbusSequentialDataBlock(0, [0] * args.size)

    def store(unit):
        return RecordingContext(unit, di=block(), co=block(), hr=block(), ir=block(),
                                zero_mode=True)

    units = [int(u) for u in args.units.split(",") if u]
    if units:
        stores = {u: store(u) for u in units}
        context = ModbusServerContext(slaves=stores, single=False)
    else:
        stores = {0: store(0)}
        context = ModbusServerContext(slaves=stores[0], single=True)
    selected = [next(iter(stores))]

    if args.framer == "tcp":
        server = await StartAsyncTcpServer(context=context, address=(args.address, args.port),
                                           framer=GarblingFramer, allow_reuse_address=True,
                                           defer_start=True)
        serving = asyncio.create_task(server.serve_forever())
        await server.serving
        port = server.server.sockets[0].getsockname()[1]
        print(f"ready tcp {args.address} {port}", flush=True)
    else:
        framer = ModbusRtuFramer if args.framer == "rtu" else ModbusAsciiFramer
        server = await StartAsyncSerialServer(context=context, framer=framer, port=args.device,
                                              baudrate=args.baud, bytesize=8, parity="N",
                                              stopbits=1, defer_start=True)
        await server.start()
        if server.transport is None:
            print(f"cannot open {args.device}", file=sys.stderr, flush=True)
            return 2
        serving = None
        print(f"ready serial {args.device}", flush=True)

    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        print(answer(stores, selected, line), flush=True)
    await server.shutdown()
    if serving:
        serving.cancel()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
