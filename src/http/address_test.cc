/*
 * Checks the address functions against tables of inputs and exact results. Accepted and refused
 * spellings stand in separate tables where a function can fail, and in one table where it returns
 * a plain value. Each check on a row prints its input on failure, so a broken row can be found
 * without a debugger. The cases need no network, as ResolveHost is not called.
 */
#include "http/address.h"

#include <gtest/gtest.h>

#include "testing/expect_error.h"

namespace norv::http {
namespace {

TEST(HostPortTest, SplitHostPort) {
  struct Good {
    const char* in;
    const char* host;
    const char* port;
  };
  // The port is taken as written: "[::1]:x:y" gives "x:y", because colons are only looked for in a
  // host without brackets. The zone in "::1%lo" and the name in "[localhost]" show that bracketed
  // text is not checked to be an IP.
  const Good good[] = {
      {"127.0.0.1:8080", "127.0.0.1", "8080"},
      {":8080", "", "8080"},
      {"localhost:0", "localhost", "0"},
      {"[::1]:9", "::1", "9"},
      {"[::]:8080", "::", "8080"},
      {"[::1%lo]:5", "::1%lo", "5"},
      {"[localhost]:80", "localhost", "80"},
      {"host:", "host", ""},
      {"[::1]:", "::1", ""},
      {"[::1]:x:y", "::1", "x:y"},
  };
  for (const auto& [in, host, port] : good) {
    auto hp = SplitHostPort(in);
    // ASSERT rather than EXPECT: it leaves the test at once, so hp is not read when it holds an
    // error.
    ASSERT_TRUE(hp.ok()) << in;
    EXPECT_EQ(hp->host, host) << in;
    EXPECT_EQ(hp->port, port) << in;
  }
  // "[::1]x:5" counts as a missing port because the text right after the bracket is "x:5", which
  // does not start with a colon. "[::1:5" is the only row whose bracket stays open.
  const std::pair<const char*, const char*> bad[] = {
      {"", "missing port in address"},         {"nonsense", "missing port in address"},
      {"[::1]", "missing port in address"},    {"[::1]x:5", "missing port in address"},
      {"[::1:5", "missing ']' in address"},    {"a:b:c", "too many colons in address"},
      {"::1:5", "too many colons in address"},
  };
  for (const auto& [in, want] : bad) EXPECT_ERROR(SplitHostPort(in), want) << in;
}

// The cut keeps addresses that SplitHostPort refuses, as the node's own base URL needs.
TEST(HostPortTest, CutHostKeepsWhatFollowsTheHost) {
  struct Cut {
    const char* in;
    const char* host;
    const char* rest;
    bool bracketed;
  };
  // "[a]b]:1" shows that the first closing bracket ends the host, leaving "b]:1". "a:b:c" is cut
  // at its last colon, and ":" gives an empty host but still a rest.
  const Cut cuts[] = {
      {"127.0.0.1:8080", "127.0.0.1", ":8080", false},
      {"a:b:c", "a:b", ":c", false},
      {":", "", ":", false},
      {"[::1]", "::1", "", true},
      {"[::1]x", "::1", "x", true},
      {"[localhost]:80", "localhost", ":80", true},
      {"[a]b]:1", "a", "b]:1", true},
  };
  for (const auto& [in, host, rest, bracketed] : cuts) {
    auto cut = CutHost(in);
    ASSERT_TRUE(cut.has_value()) << in;
    EXPECT_EQ(cut->host, host) << in;
    EXPECT_EQ(cut->rest, rest) << in;
    EXPECT_EQ(cut->bracketed, bracketed) << in;
  }
  for (const char* in : {"", "nonsense", "[::1", "["}) EXPECT_FALSE(CutHost(in).has_value()) << in;
}

TEST(HostPortTest, ParsePort) {
  // Leading zeros are accepted within five characters, so "00080" is 80; 65535 is the largest
  // value uint16_t holds.
  const std::pair<const char*, uint16_t> good[] = {
      {"0", 0}, {"8080", 8080}, {"00080", 80}, {"65535", 65535}};
  for (const auto& [in, want] : good) {
    auto port = ParsePort(in);
    ASSERT_TRUE(port.ok()) << in;
    EXPECT_EQ(*port, want) << in;
  }
  // "000080" is refused for its six characters, although its value would fit. "65536" and "99999"
  // pass the length and digit checks and fail only the final range check.
  for (const char* in : {"", "65536", "99999", "000080", "+80", "-1", " 80", "80 ", "0x50", "8o"}) {
    EXPECT_ERROR(ParsePort(in), "invalid port") << in;
  }
}

TEST(HostPortTest, LoopbackAndUnspecifiedHosts) {
  // The second mapped row shows that being IPv4-mapped is not enough: the embedded first octet
  // must be 127. Zones, brackets and names are false because inet_pton refuses them.
  const std::pair<const char*, bool> loopback[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"::1", true},
      {"0:0::1", true},
      {"::ffff:127.0.0.1", true},
      {"192.0.2.1", false},
      {"::2", false},
      {"::ffff:192.0.2.1", false},
      {"localhost", false},
      {"::1%lo", false},
      {"[::1]", false},
      {"", false},
  };
  for (const auto& [host, want] : loopback) EXPECT_EQ(IsLoopbackIP(host), want) << host;

  // "0" is false because inet_pton wants all four parts of an IPv4 address, while "0:0::0" is true
  // because the parsed bytes are compared, not the text.
  const std::pair<const char*, bool> unspecified[] = {
      {"", true},           {"0.0.0.0", true}, {"::", true},         {"0:0::0", true},
      {"127.0.0.1", false}, {"::1", false},    {"localhost", false}, {"0", false},
  };
  for (const auto& [host, want] : unspecified) EXPECT_EQ(IsUnspecifiedHost(host), want) << host;
}

TEST(HostPortTest, CanonicalIPMakesSpellingsOfOneAddressEqual) {
  // In "::FFFF:a4d:2" the last two groups are the bytes 0a 4d 00 02, which read as 10, 77, 0 and
  // 2. An empty result stands for text that is no literal IP.
  const std::pair<const char*, const char*> cases[] = {
      {"10.77.0.2", "10.77.0.2"},
      {"::ffff:10.77.0.2", "10.77.0.2"},
      {"::FFFF:a4d:2", "10.77.0.2"},
      {"2001:DB8:0:0::1", "2001:db8::1"},
      {"0:0::1", "::1"},
      {"010.77.0.2", ""},  // no octal or padded forms
      {"[::1]", ""},
      {"::1%lo", ""},
      {"host.example", ""},
      {"", ""},
  };
  for (const auto& [host, want] : cases) EXPECT_EQ(CanonicalIP(host), want) << host;
}

}  // namespace
}  // namespace norv::http
