// The service's pure pieces: input checks, the command line, the release manifest and signing
// keys, the schema.

#include "InputRules.h"
#include "ReleaseManifest.h"
#include "ReleaseSigner.h"
#include "RequestFrame.h"
#include "RequestLog.h"
#include "ServiceOptions.h"
#include "SqliteDatabase.h"
#include "Statement.h"
#include "TestEnv.h"
#include "Transaction.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tuple>

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(ServiceRulesTest, Utf16LengthAndPasswords) {
    const std::tuple<std::string, long, bool> cases[] = {  // text, UTF-16 units (-1: not UTF-8), a password
        {"", 0, false},
        {"a", 1, true},
        {std::string(32, 'x'), 32, true},
        {std::string(33, 'x'), 33, false},
        {"密码密码密码密码密码密码密码密码", 16, true},
        {Repeat("\xF0\x9F\x8E\xA4", 17), 34, false},  // U+1F3A4: two UTF-16 units each
        {"\xC0\xAF", -1, false},          // overlong "/"
        {"\xED\xA0\x80", -1, false},      // a surrogate
        {"\xE4\xBD", -1, false},          // cut short
        {"\xF4\x90\x80\x80", -1, false},  // above U+10FFFF
    };
    for (const auto& [text, units, password] : cases) {
        EXPECT_EQ(Utf16Length(text), units) << text;
        EXPECT_EQ(IsValidPassword(text), password) << text;
    }
}

// Every way a body can arrive, whole and a byte at a time: what the library is handed, or the refusal.
TEST(ServiceRulesTest, RequestFramesHoldTheLimits) {
    const std::string post = "POST /v1/feedback HTTP/1.1\r\nHost: h\r\n";
    const std::string big(64 * 1024 + 1, 'x');
    std::string tinyChunks;
    for (int i = 0; i < 70000; ++i) tinyChunks += "1\r\nx\r\n";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i <= RequestFrame::kMaxHeaders; ++i) manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    const std::tuple<std::string, int, std::string> cases[] = {  // wire, status (0: complete), the body handed on
        {post + "Content-Length: 2\r\n\r\n{}", 0, "{}"},
        {post + "Transfer-Encoding: chunked\r\n\r\n1;ext=1\r\n{\r\n1\r\n}\r\n0\r\nTrailer: t\r\n\r\n", 0, "{}"},
        {post + "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 2\r\n\r\n{}", 0, "{}"},
        {"\r\nGET /get_user_ip HTTP/1.0\nHost: h\n\n", 0, ""},
        {post + "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big, 413, ""},
        {post + "Transfer-Encoding: chunked\r\n\r\n10001\r\n" + big, 413, ""},
        {post + "Transfer-Encoding: chunked\r\n\r\n" + tinyChunks, 413, ""},
        {post + "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", 415, ""},
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, ""},
        {post + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n", 400, ""},
        {post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 400, ""},
        {post + "Content-Length: -1\r\n\r\n", 400, ""},
        {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400, ""},
        {post + "X: a\r\n folded\r\n\r\n", 400, ""},
        {post + "Bad : a\r\n\r\n", 400, ""},
        {manyHeaders + "\r\n", 431, ""},
        {"GET /" + std::string(RequestFrame::kMaxRequestLine, 'a') + " HTTP/1.1\r\n", 414, ""},
        {"GET / HTTP/2.0\r\n\r\n", 505, ""},
        {"GET /a\x01b HTTP/1.1\r\n\r\n", 400, ""},
    };
    for (const auto& [wire, status, body] : cases) {
        for (const bool byBytes : {false, true}) {
            RequestFrame frame;
            auto state = RequestFrame::State::kNeedMore;
            for (std::size_t at = 0; at < wire.size() && state == RequestFrame::State::kNeedMore;) {
                const std::size_t n = byBytes ? 1 : wire.size();
                state = frame.Feed(wire.data() + at, std::min(n, wire.size() - at));
                at += n;
            }
            const std::string what = wire.substr(0, 120) + (byBytes ? " (bytewise)" : "");
            if (status != 0) {
                EXPECT_EQ(state, RequestFrame::State::kRejected) << what;
                EXPECT_EQ(frame.Status(), status) << what;
                continue;
            }
            ASSERT_EQ(state, RequestFrame::State::kComplete) << what << frame.Reason();
            const std::string normal = frame.Normalized();
            EXPECT_EQ(normal.substr(normal.find("\r\n\r\n") + 4), body) << what;
            for (const char* gone : {"Transfer-Encoding", "x-www-form", "Trailer"}) EXPECT_EQ(normal.find(gone), std::string::npos) << what;
            EXPECT_TRUE(body.empty() || normal.find("Content-Length: 2\r\n") != std::string::npos) << what;
        }
    }
    // "100 Continue" only for a body that will be taken; a pipelined request stays for the next frame.
    const auto feed = [](RequestFrame& frame, const std::string& bytes) { return frame.Feed(bytes.data(), bytes.size()); };
    RequestFrame waiting;
    feed(waiting, post + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    EXPECT_TRUE(waiting.WantsContinue());
    EXPECT_FALSE(waiting.WantsContinue());
    ASSERT_EQ(feed(waiting, "{}GET / HTTP/1.1\r\n\r\n"), RequestFrame::State::kComplete);
    EXPECT_EQ(waiting.TakeLeftover(), "GET / HTTP/1.1\r\n\r\n");
    RequestFrame tooBig;
    feed(tooBig, post + "Expect: 100-continue\r\nContent-Length: 70000\r\n\r\n");
    EXPECT_FALSE(tooBig.WantsContinue());
    EXPECT_EQ(tooBig.Status(), 413);
}

// Texts from outside: JSON bodies hold only JSON, a logged path cannot forge a line of its own, a
// database password never reaches a log line or an error (in the user information or as a parameter).
TEST(ServiceRulesTest, TextsFromOutside) {
    const std::pair<std::string, bool> json[] = {
        {"{\"a\": [1, -2.5e3, true, false, null], \"b\": \"\\\" /* \\\\ 密\"}\r\n", true},
        {"{\"a\": 1 /* c */}", false},
        {"{\"a\": 1} // c", false},
        {std::string("{\"a\": \"x\0y\"}", 13), false},
        {"{\"a\": \"tab\there\"}", false},
        {"{'a': 1}", false},
    };
    for (const auto& [text, ok] : json) EXPECT_EQ(IsStrictJsonText(text), ok) << text;
    const std::pair<std::string, std::string> logged[] = {
        {"/a\n2026-01-01T00:00:00.000Z 10.0.0.1 GET /admin 200", "/a\\x0a2026-01-01T00:00:00.000Z 10.0.0.1 GET /admin 200"},
        {std::string("x\r\0\x1b[2J\x7f", 8), "x\\x0d\\x00\\x1b[2J\\x7f"},
        {"a\\x0a", "a\\\\x0a"},  // a backslash of the client's own cannot fake an escape
        {"/帮助 ok", "/帮助 ok"},
    };
    for (const auto& [in, out] : logged) EXPECT_EQ(RequestLog::Escape(in), out) << in;
    const std::pair<const char*, const char*> urls[] = {
        {"postgresql://tamsu:s3cr@t@db.example:5432/t?sslmode=require", "postgresql://tamsu:***@db.example:5432/t?sslmode=require"},
        {"postgresql://tamsu@db/t?password=s3cr&sslmode=require", "postgresql://tamsu@db/t?password=***&sslmode=require"},
        {"postgresql:///t?host=/run/postgresql&user=tamsu", "postgresql:///t?host=/run/postgresql&user=tamsu"},
        {"sqlite:/srv/a:b@c.db", "sqlite:/srv/a:b@c.db"},
    };
    for (const auto& [url, shown] : urls) EXPECT_EQ(Database::MaskPassword(url), shown) << url;
}

// The line's listening address and key prefix, or its refusal with a reason.
TEST(ServiceRulesTest, CommandLine) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {  // "": refused
        {{}, "127.0.0.1:8417"}, {{"--listen", "0.0.0.0:80", "--data", "/srv/t"}, "0.0.0.0:80"}, {{"--listen=[::1]:0"}, "::1:0"},
        {{"keygen", "--out=/srv/k"}, "keygen /srv/k"}, {{"--listen", "127.0.0.1"}, ""}, {{"--listen", "127.0.0.1:65536"}, ""},
        {{"--listen"}, ""}, {{"--tls-cert", "c.pem"}, ""}, {{"--sms-webhook", "ftp://x"}, ""}, {{"--threads", "0"}, ""},
        {{"--bogus"}, ""}, {{"--release-key"}, ""}, {{"keygen", "--listen", "0.0.0.0:80"}, ""}, {{"--out", "k"}, ""},
        {{"--database", "sqlite:"}, ""}, {{"--database", "mysql://x"}, ""}, {{"--database", "/srv/t.db"}, ""}};
    for (const auto& [args, taken] : cases) {
        ServiceOptions o;
        std::string error;
        const bool ok = ParseServiceOptions(args, o, error);
        EXPECT_EQ(!ok ? "" : o.keygen ? "keygen " + o.keyPrefix : o.host + ":" + std::to_string(o.port) + (o.dataDir.empty() ? " no data" : ""),
                  taken) << testing::PrintToString(args) << error;
        EXPECT_EQ(error.empty(), ok) << testing::PrintToString(args);
    }
}

// keygen never overwrites and keeps the secret key private; a file that is not a whole secret key
// (the public one, a cut or altered one) is refused with its name, never used to sign.
TEST(ServiceRulesTest, ReleaseKeyFiles) {
    TestEnv env;
    const std::string dir = env.Root().toStdString();
    std::string publicKey;
    std::string error;
    ASSERT_TRUE(ReleaseSigner::WriteKeyPair(dir + "/k", publicKey, error)) << error;
    std::string secret;
    std::getline(std::ifstream(dir + "/k.key"), secret);
    EXPECT_FALSE(ReleaseSigner::WriteKeyPair(dir + "/k", publicKey, error));
    std::string again;
    std::getline(std::ifstream(dir + "/k.key"), again);
    EXPECT_EQ(again, secret);
    EXPECT_EQ(std::filesystem::status(dir + "/k.key").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string altered = secret;
    altered[60] = altered[60] == 'A' ? 'B' : 'A';  // inside the public half
    const std::pair<std::string, bool> files[] = {
        {secret + "\n", true}, {publicKey, false}, {secret.substr(0, 80), false}, {altered, false}, {"", false}};
    for (const auto& [text, ok] : files) {
        std::ofstream(dir + "/t.key", std::ios::trunc) << text;
        ReleaseSigner signer;
        error.clear();
        EXPECT_EQ(signer.Load(dir + "/t.key", error), ok) << text;
        EXPECT_EQ(ok ? signer.PublicKey() : error.substr(0, error.find(".key") + 4), ok ? publicKey : "release key " + dir + "/t.key");
    }
    ReleaseSigner signer;
    EXPECT_FALSE(signer.Load(dir + "/missing.key", error));
    ASSERT_TRUE(signer.Load(dir + "/k.key", error));
    Release external;  // an address elsewhere whose manifest gives no size: nothing to sign
    external.appVersion = "1.5.0";
    external.sha256 = std::string(64, 'a');
    EXPECT_EQ(signer.Sign(external, "https://example.org/a.deb"), "");
}

TEST(ServiceRulesTest, ReleaseManifestStates) {
    TestEnv env;
    const std::string dir = env.Root().toStdString();
    ReleaseManifest releases(dir);
    Release release;
    std::string error;
    using enum ReleaseManifest::Status;
    EXPECT_EQ(releases.Current(release, error), kMissing);
    const std::pair<const char*, ReleaseManifest::Status> cases[] = {
        {"{\"app_version\":\"1.5\",\"file\":\"a.deb\"}", kBroken},
        {"{\"app_version\":\"1.5.0\",\"file\":\"missing.deb\"}", kBroken},
        {"{\"app_version\":\"1.5.0\",\"file\":\"../a.deb\"}", kBroken},
        {"{\"app_version\":\"1.5.0\"}", kBroken},
        {"[1]", kBroken},
        {"{\"app_version\":\"1.5.0\",\"download_url\":\"https://example.org/a.deb\",\"sha256\":\"AB\"}", kBroken},
        {"{\"app_version\":\"1.5.0\",\"download_url\":\"https://example.org/a.deb\",\"size\":7,\"force_upgrade\":1}", kOk},
        {"{\"app_version\":\"1.6.0\",\"file\":\"a.deb\"}", kOk},
    };
    std::ofstream(dir + "/a.deb") << "abc";
    int written = 0;
    for (const auto& [manifest, status] : cases) {
        std::ofstream(dir + "/manifest.json", std::ios::trunc) << manifest;
        // The manifest is reloaded when its size or time changes; make sure one of them does.
        std::filesystem::last_write_time(dir + "/manifest.json",
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++written));
        EXPECT_EQ(releases.Current(release, error), status) << manifest << " " << error;
    }
    EXPECT_EQ(release.appVersion, "1.6.0");
    EXPECT_EQ(release.size, 3);
    EXPECT_EQ(release.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");  // SHA-256("abc")
    EXPECT_FALSE(release.forceUpgrade);
    // Only the published file is served, and a link only while it stays in the folder.
    std::ofstream(dir + "/other.deb") << "x";
    std::filesystem::create_symlink("/etc/passwd", dir + "/out.deb");
    std::filesystem::create_symlink("a.deb", dir + "/in.deb");
    std::filesystem::create_symlink("manifest.json", dir + "/m.deb");
    const std::pair<const char*, std::string> served[] = {
        {"manifest.json", ""}, {".hidden", ""}, {"other.deb", ""}, {"a.deb", dir + "/a.deb"}};
    for (const auto& [name, path] : served) EXPECT_EQ(releases.ServedPath(name), path) << name;
    const std::pair<const char*, std::string> files[] = {
        {"out.deb", ""}, {"m.deb", ""}, {"in.deb", dir + "/a.deb"}, {"other.deb", dir + "/other.deb"}};
    for (const auto& [name, path] : files) EXPECT_EQ(releases.FilePath(name), path) << name;
}

// Writes that return their row still end their statement: the log is checkpointed and reused
// instead of growing with every row (a 4 KiB row a page: 3000 rows are three checkpoints' worth).
TEST(ServiceRulesTest, WriteAheadLogStaysBounded) {
    TestEnv env;
    const std::string dir = env.Root().toStdString();
    SqliteDatabase db(dir + "/service.db");
    for (std::int64_t i = 1; i <= 3000; ++i) {
        db.RunTransaction([&](Transaction& t) {
            ASSERT_EQ(t.Prepare("INSERT INTO feedback (received_at, sender_address, contact, content) "
                                "VALUES (?, '', '', ?) RETURNING id")
                          .Bind(1, i).Bind(2, std::string(4000, 'x')).RunReturningInt(),
                      i);
        });
    }
    EXPECT_LT(std::filesystem::file_size(dir + "/service.db-wal"), 6u * 1024 * 1024);
}

}  // namespace
