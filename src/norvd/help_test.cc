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
