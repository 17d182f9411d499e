// Network addresses as text: the one split of "host:port" and the port check used by the server,
// the node's loopback-only endpoints and its own base URL, and what a literal IP host means.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace norv::http {

// An address cut where its host ends. Both views point into the text that was cut.
struct HostCut {
  std::string_view host;  // without the square brackets of a bracketed host
  std::string_view rest;  // what follows the host: ":port" when the address is well formed
  bool bracketed = false;
};

// Cuts `address` where its host ends: after the first ']' when it starts with '[', else at its
// last colon (the colon starts `rest`). Nothing when the bracket is not closed, or when an address
// without one has no colon. `rest` is not checked: "[::1]", "[::1]x" and "a:b:c" are cut.
std::optional<HostCut> CutHost(std::string_view address);

struct HostPort {
  std::string host;  // without square brackets; may be empty
  std::string port;  // as written; may be empty, not checked to be a number
};

// Splits "host:port" (an IPv6 host in square brackets) with CutHost, and requires ":" after the
// host and no colon in a host without brackets. Errors: "missing ']' in address", "missing port
// in address", "too many colons in address".
Result<HostPort> SplitHostPort(std::string_view address);

// The port of a listen or dial address: one to five decimal digits, at most 65535 ("0" too, for a
// port the system picks). Error: "invalid port".
Result<uint16_t> ParsePort(std::string_view text);

// True when `host` is a literal IP address that is loopback: IPv4 127.0.0.0/8 (also written as an
// IPv4-mapped IPv6 address) or ::1. Names and zones ("::1%lo") are not literal IPs.
bool IsLoopbackIP(std::string_view host);

// The literal IP address `host` in one canonical text, so that two spellings of one address
// compare equal: dotted IPv4 for IPv4 (an IPv4-mapped IPv6 address included), the shortest IPv6
// text in lower case otherwise. Empty when `host` is no literal IP (names, zones, brackets).
std::string CanonicalIP(std::string_view host);

// The addresses a host name resolves to for TCP (getaddrinfo, IPv4 and IPv6), each as CanonicalIP,
// without repeats; a literal IP gives itself. Blocks for as long as the system's resolver takes.
// Error: the resolver's text.
Result<std::vector<std::string>> ResolveHost(std::string_view host);

// True when `host` is empty or a literal unspecified IP address (0.0.0.0, ::): a listen host
// that means every interface.
bool IsUnspecifiedHost(std::string_view host);

}  // namespace norv::http
