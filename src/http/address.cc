/*
 * Handles hosts and ports as text, and IP addresses through their binary form. CutHost makes the
 * single cut, and SplitHostPort adds the checks that turn it into a host and a port. The IP
 * functions try inet_pton as IPv4 and then as IPv6, so different spellings of one address are
 * treated alike, and text that parses as neither is no literal IP. ResolveHost passes both its
 * input and the resolver's results through CanonicalIP.
 */
#include "http/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "base/strings.h"

namespace norv::http {

std::optional<HostCut> CutHost(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
    // For "[::1]:9" the bracket is found at 4, so the host is the 3 characters from 1 and the rest
    // starts at 5, ":9".
    size_t close = address.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return HostCut{address.substr(1, close - 1), address.substr(close + 1), true};
  }
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return HostCut{address.substr(0, colon), address.substr(colon), false};
}

Result<HostPort> SplitHostPort(std::string_view address) {
  auto cut = CutHost(address);
  if (!cut) {
    // CutHost returns nothing for two reasons; the first character tells which one it was.
    if (!address.empty() && address.front() == '[') return Error("missing ']' in address");
    return Error("missing port in address");
  }
  if (cut->rest.empty() || cut->rest.front() != ':') return Error("missing port in address");
  // The cut at the last colon leaves earlier ones in the host: "::1:5" gives "::1", which could
  // equally be an address without a port, so it is refused. Brackets remove the doubt.
  if (!cut->bracketed && cut->host.find(':') != std::string_view::npos) {
    return Error("too many colons in address");
  }
  return HostPort{std::string(cut->host), std::string(cut->rest.substr(1))};
}

Result<uint16_t> ParsePort(std::string_view text) {
  // The length limit keeps value at 99999 or less, so the sum below cannot overflow before the
  // range check.
  if (text.empty() || text.size() > 5) return Error("invalid port");
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return Error("invalid port");
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return Error("invalid port");
  return static_cast<uint16_t>(value);
}

bool IsLoopbackIP(std::string_view host) {
  std::string text(host);  // inet_pton reads up to a NUL
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped address keeps its IPv4 part in bytes 12 to 15, so byte 12 is the first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::string CanonicalIP(std::string_view host) {
  std::string text(host);  // inet_pton reads up to a NUL
  char out[INET6_ADDRSTRLEN];
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : "";
  }
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return "";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // Both sides are in network order, so the four bytes are copied without swapping.
    std::memcpy(&v4.s_addr, &v6.s6_addr[12], 4);
    return inet_ntop(AF_INET, &v4, out, sizeof out) != nullptr ? out : "";
  }
  return inet_ntop(AF_INET6, &v6, out, sizeof out) != nullptr ? out : "";
}

Result<std::vector<std::string>> ResolveHost(std::string_view host) {
  if (std::string ip = CanonicalIP(host); !ip.empty()) return std::vector<std::string>{ip};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string name(host);
  if (int rc = getaddrinfo(name.c_str(), nullptr, &hints, &found); rc != 0) {
    return Error(fmt::format("resolving {}: {}", InertExcerpt(name, 200), gai_strerror(rc)));
  }
  std::vector<std::string> out;
  char text[INET6_ADDRSTRLEN];
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const void* where = nullptr;
    if (a->ai_family == AF_INET) where = &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr;
    if (a->ai_family == AF_INET6) where = &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
    if (where == nullptr || inet_ntop(a->ai_family, where, text, sizeof text) == nullptr) continue;
    // Comparing canonical text makes an IPv4 address and its mapped IPv6 form one entry. The
    // resolver's order is kept, and the list is empty if no entry is usable.
    std::string ip = CanonicalIP(text);
    if (!ip.empty() && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(found);
  return out;
}

bool IsUnspecifiedHost(std::string_view host) {
  // Tested first because inet_pton refuses an empty string.
  if (host.empty()) return true;
  std::string text(host);  // inet_pton reads up to a NUL
  in_addr v4;
  // INADDR_ANY is all zero bits, so no byte order conversion is needed.
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  return false;
}

}  // namespace norv::http
