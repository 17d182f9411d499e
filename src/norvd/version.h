// The node's version text and protocol name.
#pragma once

namespace norv::norvd {

inline constexpr const char* kVersion = "0.1.0-testnet";
inline constexpr const char* kProtocol = "norv";

}  // namespace norv::norvd
