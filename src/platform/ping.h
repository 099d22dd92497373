#pragma once
// Asks a host whether it is there: one ICMP echo request, and up to 250 ms
// for the reply. Used to see that a networked serial device answers before
// its line is used.
//
// An ordinary user sends through an ICMP datagram socket, which the kernel
// allows to the groups in net.ipv4.ping_group_range; failing that, a raw
// socket (which needs CAP_NET_RAW).

#include <string>

namespace tavo {

// True when host answered; errorText is then empty. Otherwise errorText
// tells why: "Ukjent vert: <host>" (no IPv4 address for the name),
// "Tidsavbrudd" (no reply in time), or that no ICMP socket could be had.
bool PingHost(const std::string& host, std::string& errorText);

}  // namespace tavo
