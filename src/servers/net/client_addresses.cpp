/*
 * Splits a Klienter value on ';', ',', space or tab, and tests a peer address against those
 * entries, unmapping IPv4-mapped IPv6 addresses on both sides first.
 */
#include "servers/net/client_addresses.h"

namespace tavo {

std::vector<std::string> ParseClientList(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(";, \t", pos);
    if (end == std::string_view::npos) end = text.size();
    // Adjacent separators give empty pieces, which are skipped: "a;;b" yields "a" and "b".
    if (end > pos) out.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

asio::ip::address PlainAddress(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

bool ClientAllowed(const std::vector<std::string>& list, const asio::ip::address& address) {
  if (list.empty()) return true;
  const asio::ip::address peer = PlainAddress(address);
  for (const std::string& entry : list) {
    asio::error_code ec;
    asio::ip::address allowed = asio::ip::make_address(entry, ec);
    if (!ec && PlainAddress(allowed) == peer) return true;
  }
  return false;
}

}  // namespace tavo
