#include "norvd/help.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(doc.Commands[0].Curl[0], want);
    EXPECT_EQ(doc.Commands.back().Curl[0].rfind("curl '", 0), 0u);
  }
  EXPECT_EQ(buildHelpDoc("http://h:1").Commands[0].Curl[0], R"(curl "http://h:1/health")");
}

TEST(HelpDocTest, HandlersAnswerEveryMethodWithTheSameBodies) {
  http::Router router;
  registerHelpHandlers(router, "");
  helpDoc doc = buildHelpDoc("");
  for (const char* method : {"GET", "POST", "DELETE"}) {
    http::Request json_req;
    json_req.method = method;
    json_req.path = "/help.json";
    http::Response json = router.Serve(json_req);
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.Header("Content-Type"), "application/json");
    EXPECT_EQ(json.Body(), HelpJson(doc));
    http::Request text_req;
    text_req.method = method;
    text_req.path = "/help";
    http::Response text = router.Serve(text_req);
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(text.Body(), HelpText(doc));
  }
}

}  // namespace
}  // namespace norv::norvd
