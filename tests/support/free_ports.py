"""Loopback ports for the servers a test starts, chosen where no other program is handed them."""

import random
import socket


def free_ports(count):
    """`count` distinct ports that nothing listens on, below the kernel's range for ports it hands out itself.

    A port the kernel handed out (a bind to port 0) and let go again can be handed out again at once: to another
    program's outgoing connection or bind on this busy machine, or to this call's next probe, before the server it
    was chosen for listens on it ("port taken"). Below that range only a program that names its port can take it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ranges:
            first_handed_out = int(ranges.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_handed_out = 32768
    low, high = 10000, max(10000 + count, first_handed_out - 1)
    chooser = random.SystemRandom()
    probes = []
    try:
        while len(probes) < count:
            probe = socket.socket()
            try:
                probe.bind(("127.0.0.1", chooser.randint(low, high)))
            except OSError:
                probe.close()
                continue
            probes.append(probe)
        return [probe.getsockname()[1] for probe in probes]
    finally:
        for probe in probes:
            probe.close()


def free_port():
    """One port of free_ports."""
    return free_ports(1)[0]
