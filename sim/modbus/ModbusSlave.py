#!/usr/bin/python3
"""A Modbus slave for tests and benchmarks: pymodbus's server over TCP, or over a serial device
in RTU or ASCII framing, with a datastore of SIZE coils, discrete inputs, holding and input
registers from address 0 (zero_mode: the address on the wire is the index).

Prints "ready tcp ADDRESS PORT" or "ready serial DEVICE" once it serves, then takes command
lines on its standard input:
  get AREA START COUNT        -> "data V1 V2 ..."  (AREA: co, di, hr, ir)
  set AREA START V1 V2 ...    -> "ok"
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


def answer(store, line):
    words = line.split()
    try:
        if len(words) == 4 and words[0] == "get" and words[1] in AREAS:
            values = store.getValues(AREAS[words[1]], int(words[2]), int(words[3]))
            return "data " + " ".join(str(int(v)) for v in values)
        if len(words) >= 4 and words[0] == "set" and words[1] in AREAS:
            store.setValues(AREAS[words[1]], int(words[2]), [int(v) for v in words[3:]])
            return "ok"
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
    args = parser.parse_args()
    logging.disable(logging.CRITICAL)

    def block():
        return ModbusSequentialDataBlock(0, [0] * args.size)

    store = ModbusSlaveContext(di=block(), co=block(), hr=block(), ir=block(), zero_mode=True)
    context = ModbusServerContext(slaves=store, single=True)

    if args.framer == "tcp":
        server = await StartAsyncTcpServer(context=context, address=(args.address, args.port),
                                           framer=ModbusSocketFramer, allow_reuse_address=True,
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
        print(answer(store, line), flush=True)
    await server.shutdown()
    if serving:
        serving.cancel()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
