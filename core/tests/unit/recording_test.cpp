#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "../support/scratch.hpp"
#include "adapters/recording.hpp"

namespace kelvaran {
namespace {

using Json = nlohmann::json;
using testing::ScopedEnvironment;
using testing::TempDir;

std::string redacted(Json value, std::optional<std::string> home = std::nullopt) {
    recording::redact(value, home);
    return value.dump();
}

std::vector<Json> records_of(const std::filesystem::path& file) {
    std::vector<Json> records;
    std::istringstream lines(testing::read_file(file));
    for (std::string line; std::getline(lines, line);) records.push_back(Json::parse(line));
    return records;
}

TEST(SecretKey, NamesThatDenoteCredentials) {
    for (const char* key :
         {"Authorization", "access_token", "refreshToken", "x-api-key", "apiKey", "PROXY-AUTHORIZATION"})
        EXPECT_TRUE(recording::secret_key(key)) << key;
    for (const char* key : {"tokens", "max_tokens", "author", "key", "tok", "token_count"})
        EXPECT_FALSE(recording::secret_key(key)) << key;
}

TEST(Redact, ReplacesCredentialMembersAndHeaderValues) {
    Json line = {{"result",
                  {{"apiKey", "k-1"},
                   {"headers", Json::array({{{"name", "Authorization"}, {"value", "Bearer x"}},
                                            {{"name", "Accept"}, {"value", "text/plain"}}})},
                   {"nested", {{"refresh_token", {{"deep", 1}}}}}}},
                 {"id", 3}};
    // A received line is a text holding JSON: it is redacted and written compactly, keys sorted.
    EXPECT_EQ(Json::parse(redacted(Json(line.dump()))),
              R"({"id":3,"result":{"apiKey":"[REDACTED]","headers":[{"name":"Authorization","value":"[REDACTED]"},)"
              R"({"name":"Accept","value":"text/plain"}],"nested":{"refresh_token":"[REDACTED]"}}})");
}

TEST(Redact, ReplacesSecretsAfterMarkersInText) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"curl -H 'Authorization: Bearer abc.def' https://x", "curl -H 'Authorization: Bearer [REDACTED]' https://x"},
        {"GET /cb?token=s3cret&x=1", "GET /cb?token=[REDACTED]&x=1"},
        {"GET /cb?mytoken=s3cret&x=1", "GET /cb?mytoken=[REDACTED]&x=1"},
        {"key sk-proj-abc, next", "key [REDACTED], next"},
        {"task-list sk_live_1", "task-list [REDACTED]"},
        {"ghp_123 and github_pat_456", "[REDACTED] and [REDACTED]"},
        {"slack xoxb-1-2 google AIzaSyX", "slack [REDACTED] google [REDACTED]"},
        {"API_KEY=abc\u3000rest", "API_KEY=[REDACTED]\u3000rest"},
        {"bearer  two", "bearer [REDACTED] two"},
        {"nothing here", "nothing here"},
    };
    for (const auto& c : cases) EXPECT_EQ(Json::parse(redacted(Json(c.text))), c.expected) << c.text;
}

TEST(Redact, RedactsEmbeddedJsonOnce) {
    std::string text = "sent {\"token\": \"abc\", \"b\": 1} ok";
    EXPECT_EQ(Json::parse(redacted(Json(text))), "sent {\"b\":1,\"token\":\"[REDACTED]\"} ok");
    std::string broken = "a { b } token=x";
    EXPECT_EQ(Json::parse(redacted(Json(broken))), "a { b } token=[REDACTED]");
}

TEST(Redact, AbbreviatesTheHomeFolderOnlyAtPathBoundaries) {
    const std::string home = "/home/ann";
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"/home/ann/src/x.c", "~/src/x.c"},     {"cd /home/ann && ls", "cd ~ && ls"},
        {"/home/anna/x", "/home/anna/x"},       {"/home/ann.bak", "/home/ann.bak"},
        {"/srv/home/ann/x", "/srv/home/ann/x"}, {"'/home/ann/a' \"/home/ann\"", "'~/a' \"~\""},
    };
    for (const auto& c : cases) EXPECT_EQ(Json::parse(redacted(Json(c.text), home)), c.expected) << c.text;
    EXPECT_EQ(Json::parse(redacted(Json("/home/ann/x"), "/home/ann/")), "~/x");
    EXPECT_EQ(Json::parse(redacted(Json("/x"), "/")), "/x");
}

TEST(Recording, OffWithoutTheVariable) {
    ScopedEnvironment environment;
    environment.unset("QV_RECORD_DIR");
    EXPECT_EQ(recording::start("claude", "t", {"claude"}, std::nullopt), nullptr);
    recording::line(nullptr, "out", "x");
    recording::exit(nullptr, 0);
}

TEST(Recording, WritesSpawnLineAndExitRecords) {
    TempDir scratch;
    ScopedEnvironment environment;
    auto folder = scratch / "rec" / "deeper";
    environment.set("QV_RECORD_DIR", folder.string());
    environment.set("HOME", "/home/ann");

    auto opened = recording::start("claude", "ab/c d", {"/home/ann/bin/claude", "-p", "bad\xFF"}, "/home/ann/w");
    ASSERT_NE(opened, nullptr);
    recording::line(opened, "out", R"({"type":"user","apiKey":"k"})");
    recording::line(opened, "in", "plain /home/ann/x token=abc");
    recording::exit(opened, -1);
    opened.reset();

    auto file = folder / "claude-ab_c_d.jsonl";
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    std::string text = testing::read_file(file);
    auto records = records_of(file);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(text.starts_with(
        "{\"argv\":[\"~/bin/claude\",\"-p\",\"bad\xEF\xBF\xBD\"],\"cwd\":\"~/w\",\"event\":\"spawn\",\"t\":0}\n"));
    EXPECT_EQ(records[1]["dir"], "out");
    EXPECT_EQ(records[1]["line"], R"({"apiKey":"[REDACTED]","type":"user"})");
    EXPECT_TRUE(records[1]["t"].is_number_unsigned());
    EXPECT_EQ(records[2]["line"], "plain ~/x token=[REDACTED]");
    EXPECT_TRUE(text.ends_with("{\"code\":-1,\"event\":\"exit\"}\n"));

    // The same thread again: the file exists, so the second start fails.
    EXPECT_THROW(recording::start("claude", "ab/c d", {"claude"}, std::nullopt), RecordingError);
}

}  // namespace
}  // namespace kelvaran
