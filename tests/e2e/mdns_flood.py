#!/usr/bin/env python3
"""Floods the local link with announcements of made-up chat servers: unsolicited
multicast DNS answers (PTR, SRV, TXT and an address) for COUNT instances named
"Vexlo在线聊天 @ flood-<n>", all on ADDRESS, a few to a packet. Run inside a host of the
virtual LAN: it sends from ADDRESS to 224.0.0.251 on that host's link only.

usage: mdns_flood.py ADDRESS COUNT"""

import socket
import struct
import sys
import time

SERVICE = ["_vexlo-chat", "_tcp", "local"]
TARGET = ["flood-host", "local"]
CACHE_FLUSH = 0x8000
IN = 1
A, PTR, TXT, SRV = 1, 12, 16, 33


def name(labels):
    out = b""
    for label in labels:
        raw = label.encode("utf-8") if isinstance(label, str) else label
        out += bytes([len(raw)]) + raw
    return out + b"\0"


def record(owner, rtype, rclass, ttl, rdata):
    return owner + struct.pack("!HHIH", rtype, rclass, ttl, len(rdata)) + rdata


def service_records(index, port):
    instance = [f"Vexlo在线聊天 @ flood-{index:04d}"] + SERVICE
    txt = b"".join(bytes([len(item)]) + item for item in (b"txtvers=1", b"busy=0"))
    return [
        record(name(SERVICE), PTR, IN, 4500, name(instance)),
        record(name(instance), SRV, IN | CACHE_FLUSH, 4500, struct.pack("!HHH", 0, 0, port) + name(TARGET)),
        record(name(instance), TXT, IN | CACHE_FLUSH, 4500, txt),
    ]


def packets(address, count, per_packet=4):
    host = record(name(TARGET), A, IN | CACHE_FLUSH, 4500, socket.inet_aton(address))
    for first in range(0, count, per_packet):
        records = [r for index in range(first, min(first + per_packet, count))
                   for r in service_records(index, 10000 + index)] + [host]
        yield struct.pack("!HHHHHH", 0, 0x8400, 0, len(records), 0, 0) + b"".join(records)


def flood(address, count):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        # Answers count only from the multicast DNS port; the host's own daemon has it too.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        sock.bind((address, 5353))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        for packet in packets(address, count):
            sock.sendto(packet, ("224.0.0.251", 5353))
            time.sleep(0.005)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    flood(sys.argv[1], int(sys.argv[2]))
