#!/bin/sh
# Runs a test program where no name lookup can leave the machine: in a network and
# mount namespace of its own (a loopback interface of its own, nothing that leads out), with
# /etc/resolv.conf replaced by the file given, which names a server on that loopback
# where nothing answers. A lookup that the hosts file cannot answer then fails at once
# instead of asking this machine's real name server. The test is told by
# VEXLO_PRIVATE_RESOLVER=1. The namespace also has routes that answer as routers do,
# to a documentation network (RFC 5737): 203.0.113.0/25 is unreachable, 203.0.113.128/25
# prohibited; and, where TAP devices can be made, an interface vexlo0 with the subnet
# 10.99.0.0/24 whose packets nobody reads (VEXLO_PRIVATE_SUBNET="vexlo0 10.99.0.2/24"),
# without ARP, so that a connection to 10.99.0.9 is never answered, nor refused.
# There is no default route: nothing the test sends can leave. without the namespaces (not root, no unshare) it runs as it
# is and skips whatever would ask a name server, and a run that passes ends with exit
# code 77, which CTest shows as a skipped test rather than a passed one. Where the
# namespaces must work (VEXLO_REQUIRE_PRIVATE_RESOLVER=1, as the test command sets),
# their absence is a failure.
#
#   private_resolver.sh RESOLV_CONF PROGRAM [ARGUMENT...]
set -eu
conf=$1
shift
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare --mount --net true 2>/dev/null; then
    exec unshare --mount --net sh -euc '
        conf=$1
        shift
        ip link set lo up
        ip route add unreachable 203.0.113.0/25
        ip route add prohibit 203.0.113.128/25
        if ip tuntap add dev vexlo0 mode tap 2>/dev/null; then
            ip address add 10.99.0.2/24 dev vexlo0
            ip link set vexlo0 arp off up
            export VEXLO_PRIVATE_SUBNET="vexlo0 10.99.0.2/24"
        fi
        mount --bind "$conf" /etc/resolv.conf
        VEXLO_PRIVATE_RESOLVER=1 exec "$@"' sh "$conf" "$@"
fi
if [ -n "${VEXLO_REQUIRE_PRIVATE_RESOLVER:-}" ]; then
    echo "error: no private network namespace here (needs root and unshare), and this run needs one" >&2
    exit 1
fi
echo "note: no private network namespace here (needs root and unshare): lookups that would ask a name server are skipped" >&2
"$@"
exit 77
