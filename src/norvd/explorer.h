// The block explorer: one self-contained page, served at /explorer/, whose script reads the
// node's query endpoints from the same origin.
#pragma once

#include <string_view>

#include "http/message.h"
#include "http/router.h"

namespace norv::norvd {

// The explorer page: one HTML document with its style sheet and script inside it. Built at
// compile time from the files under src/norvd/explorer/.
std::string_view ExplorerPage();

// /explorer: 301 to "/explorer/" (the query string is dropped); for GET with the short HTML note
// that links to the new location.
http::Response HandleExplorerRedirect(const http::Request& r);

// /explorer/ and every path beneath it: the page for GET of exactly "/explorer/" (uncached),
// 405 with "Allow: GET" for any other method there, 404 beneath it.
http::Response HandleExplorerPage(const http::Request& r);

// Registers the two handlers above on `router`.
void registerExplorerHandlers(http::Router& router);

}  // namespace norv::norvd
