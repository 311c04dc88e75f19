#!/usr/bin/env python3
"""A name server that knows no name at all: it answers every query with NXDOMAIN, as a
real one does for a name that does not exist. Run inside a host of the virtual LAN,
whose resolver asks its own loopback, so that no lookup leaves the test.

    fake_dns.py ADDRESS
"""

import socket
import struct
import sys


def answer(query):
    """The NXDOMAIN answer to a query: its id and question, no records."""
    if len(query) < 12:
        return None
    ident, flags = struct.unpack(">HH", query[:4])
    # QR (an answer), the query's opcode and RD, RA, RCODE 3 (no such name).
    reply_flags = 0x8000 | (flags & 0x7900) | 0x0080 | 3
    # The one question: its labels up to the empty one, then its type and class.
    end = 12
    while end < len(query) and query[end] != 0:
        end += 1 + query[end]
    end += 5
    if end > len(query):
        return None
    return struct.pack(">HHHHHH", ident, reply_flags, 1, 0, 0, 0) + query[12:end]


def main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((sys.argv[1], 53))
    print("fake-dns-ready", flush=True)
    while True:
        query, sender = server.recvfrom(4096)
        reply = answer(query)
        if reply:
            server.sendto(reply, sender)


if __name__ == "__main__":
    main()
