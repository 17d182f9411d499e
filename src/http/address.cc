#include "http/address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace norv::http {

std::optional<HostCut> CutHost(std::string_view address) {
  if (!address.empty() && address.front() == '[') {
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
    if (!address.empty() && address.front() == '[') return Error("missing ']' in address");
    return Error("missing port in address");
  }
  if (cut->rest.empty() || cut->rest.front() != ':') return Error("missing port in address");
  if (!cut->bracketed && cut->host.find(':') != std::string_view::npos) {
    return Error("too many colons in address");
  }
  return HostPort{std::string(cut->host), std::string(cut->rest.substr(1))};
}

Result<uint16_t> ParsePort(std::string_view text) {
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
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool IsUnspecifiedHost(std::string_view host) {
  if (host.empty()) return true;
  std::string text(host);  // inet_pton reads up to a NUL
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4.s_addr == INADDR_ANY;
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_UNSPECIFIED(&v6);
  return false;
}

}  // namespace norv::http
