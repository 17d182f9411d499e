/*
 * Checks the help document at three levels: the entries built for a base URL, the two renderings,
 * and the bodies served through a router. The bases run from empty and ordinary ones to text with
 * quotes, spaces and a line feed. The served bodies are compared with fixed strings at the head,
 * in the middle and at the tail, so a change to those parts or to the number of entries has to be
 * made here as well.
 */
#include "norvd/help.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/router.h"

namespace norv::norvd {
namespace {

TEST(HelpDocTest, BaseFallsBackToTheDefaultAndReachesEveryExample) {
  for (const auto& [base, want] : {std::pair<std::string, std::string>{"", "http://127.0.0.1:8080"},
                                   {"http://192.0.2.3:9000", "http://192.0.2.3:9000"}}) {
    helpDoc doc = buildHelpDoc(base);
    EXPECT_EQ(doc.BaseURLHint, want);
    ASSERT_EQ(doc.Commands.size(), 13u);
    for (const helpItem& item : doc.Commands) {
      // The opening quote and the slash around the base show that it starts the quoted word and is
      // followed directly by the path. The peer URL inside the /addPeer body has another port, so
      // it cannot satisfy the search by itself. Entries without an example are passed over.
      for (const auto& curl : item.Curl) EXPECT_NE(curl.find("\"" + want + "/"), curl.npos) << curl;
    }
  }
}

TEST(HelpDocTest, AdvertisedTextIsEscapedInJsonAndKeptAsIsInText) {
  // -advertise is free text; the JSON stays one valid line whatever it holds.
  helpDoc doc = buildHelpDoc("http://a\"<b>\n");
  std::string json = HelpJson(doc);
  EXPECT_NE(json.find(R"("base_url_hint":"http://a\"\u003cb\u003e\n")"), json.npos);
  EXPECT_EQ(json.find('\n'), json.size() - 1);
  EXPECT_NE(HelpText(doc).find("Base URL: http://a\"<b>\n\n\n"), std::string::npos);
}

// Each base in the list holds something that ShellWord does not leave in double quotes. The last
// has only a space, which would be harmless there but still selects single quotes. The third also
// holds a single quote, which must come out as '\''.
TEST(HelpDocTest, ExamplesKeepAnAdvertisedURLOneShellWord) {
  // Inside double quotes the shell still runs $(...), `...` and ends the word at a quote.
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/\"; id; echo \"", R"(curl 'http://h/"; id; echo "/health')"},
      {"http://h/$(id)", R"(curl 'http://h/$(id)/health')"},
      {"http://h/`id`'x", R"(curl 'http://h/`id`'\''x/health')"},
      {"http://h:1/a b", R"(curl 'http://h:1/a b/health')"},
  };
  for (const auto& [base, want] : cases) {
    helpDoc doc = buildHelpDoc(base);
    // The first and last entries are plain GET examples, so the whole first string, or its start,
    // can be compared. rfind with position 0 matches only at the beginning.
    EXPECT_EQ(doc.Commands[0].Curl[0], want);
    EXPECT_EQ(doc.Commands.back().Curl[0].rfind("curl '", 0), 0u);
  }
  EXPECT_EQ(buildHelpDoc("http://h:1").Commands[0].Curl[0], R"(curl "http://h:1/health")");
}

// The served bodies against fixed text: the head with the first entry, an entry with notes and no
// example, and the tail; thirteen entries in all.
TEST(HelpDocTest, HandlersAnswerEveryMethodWithTheFixedBodies) {
  // The delimiter j is needed because the texts contain a parenthesis followed by a quote, as in
  // "broadcasts)", which would end a plain raw string. The backslashes belong to the expected
  // JSON: they escape the shell quotes of the examples.
  const std::string json_head =
      R"j({"title":"Norv RPC Help","description":"Endpoints for running a Norv node, syncing )j"
      R"j(peers, mining blocks, and submitting transactions.","base_url_hint":)j"
      R"j("http://127.0.0.1:8080","commands":[{"name":"Health check","method":"GET",)j"
      R"j("path":"/health","curl":["curl \"http://127.0.0.1:8080/health\""]},{"name":"Who am I)j";
  // The "]}" directly after the notes shows that an entry without an example has no "curl" key.
  const std::string json_middle =
      R"j(},{"name":"Submit a block (used by syncing and broadcasts)","method":"POST",)j"
      R"j("path":"/submitBlock","notes":["Accepts a full block JSON object.",)j"
      R"j("Returns 200 if accepted, 202 if stored as orphan."]},{"name":"Submit a transaction)j";
  const std::string json_tail = R"j(},{"name":"Help (json)","method":"GET","path":"/help.json",)j"
                                R"j("curl":["curl \"http://127.0.0.1:8080/help.json\""]}]})j"
                                "\n";
  const std::string text_head =
      "Norv RPC Help\n"
      "Endpoints for running a Norv node, syncing peers, mining blocks, and submitting "
      "transactions.\n"
      "\n"
      "Base URL: http://127.0.0.1:8080\n"
      "\n"
      "GET /health\n"
      "  Health check\n"
      "  curl \"http://127.0.0.1:8080/health\"\n"
      "\n"
      "GET /whoami\n";
  // The empty line straight after the last note shows that no example line is printed for this
  // entry.
  const std::string text_middle =
      "\n"
      "POST /submitBlock\n"
      "  Submit a block (used by syncing and broadcasts)\n"
      "  - Accepts a full block JSON object.\n"
      "  - Returns 200 if accepted, 202 if stored as orphan.\n"
      "\n"
      "POST /submitTx\n";
  const std::string text_tail =
      "\n"
      "GET /help.json\n"
      "  Help (json)\n"
      "  curl \"http://127.0.0.1:8080/help.json\"\n"
      "\n";
  // Counts matches that do not overlap, as the search resumes after each one: three line feeds in
  // a row hold one pair.
  auto count = [](const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != text.npos; at = text.find(what, at + what.size())) ++n;
    return n;
  };

  http::Router router;
  // The empty base selects the default one, which the fixed strings above contain.
  registerHelpHandlers(router, "");
  // The routes are registered without a list of methods, so POST and DELETE must get the same 200
  // answer as GET.
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    http::Request json_req;
    json_req.method = method;
    json_req.path = "/help.json";
    http::Response json = router.Serve(json_req);
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.Header("Content-Type"), "application/json");
    // The handlers leave `body` empty and set shared_body, so the content has to be read through
    // Body().
    const std::string json_body(json.Body());
    EXPECT_TRUE(json_body.starts_with(json_head)) << json_body;
    EXPECT_NE(json_body.find(json_middle), json_body.npos) << json_body;
    EXPECT_TRUE(json_body.ends_with(json_tail)) << json_body;
    EXPECT_EQ(count(json_body, "\n"), 1u);
    // An object that opens with "name" is an entry, so this counts the entries.
    EXPECT_EQ(count(json_body, R"j({"name":)j"), 13u);

    http::Request text_req;
    text_req.method = method;
    text_req.path = "/help";
    http::Response text = router.Serve(text_req);
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");
    const std::string text_body(text.Body());
    EXPECT_TRUE(text_body.starts_with(text_head)) << text_body;
    EXPECT_NE(text_body.find(text_middle), text_body.npos) << text_body;
    EXPECT_TRUE(text_body.ends_with(text_tail)) << text_body;
    // An empty line after the description, after the base and after each entry.
    EXPECT_EQ(count(text_body, "\n\n"), 2u + 13u);
  }
}

}  // namespace
}  // namespace norv::norvd
