#pragma once
// The client addresses a server lets in: the list as the settings write it
// (addresses separated by ";", "," or blanks) and the test of a peer
// against it. IPv4 peers that reach an IPv6 socket as mapped addresses are
// compared in their plain IPv4 form.

#include <asio.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// The entries of a Klienter value, in order; empty entries dropped.
std::vector<std::string> ParseClientList(std::string_view text);

// Whether address is one of list; an empty list lets every address in. An
// entry that is no address matches nothing.
bool ClientAllowed(const std::vector<std::string>& list, const asio::ip::address& address);

// The address as a plain IPv4 address when it is one mapped into IPv6.
asio::ip::address PlainAddress(const asio::ip::address& address);

}  // namespace tavo
