// The HTTP client's pieces: addresses, request bytes, answer splitting and gzip decoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/lists.h"
#include "net/http_client.h"

namespace {

using Lines = std::vector<std::string>;

// A gzip member of data (level 9).
std::string Gzip(const std::string& data) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, data.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::vector<std::string> Entries(const TextList& list) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < list.Count(); ++i) out.push_back(list.GetString(i));
    return out;
}

TEST(HttpUrlTest, SplitsHostPortAndPath) {
    struct Case {
        std::string url;
        UrlVerdict verdict;
        std::string host;
        uint32_t port;
        std::string path;
    };
    const Case cases[] = {
        {"http://example.org", UrlVerdict::kOk, "example.org", 80, "/"},
        {"HTTP://example.org:81/a/b?c=1", UrlVerdict::kOk, "example.org", 81, "/a/b?c=1"},
        {"hTtP://h/", UrlVerdict::kOk, "h", 80, "/"},
        {"http://h:/x", UrlVerdict::kOk, "h", 0, "/x"},
        {"http://h:abc/x", UrlVerdict::kOk, "h", 0, "/x"},
        {"http://h:65617/x", UrlVerdict::kOk, "h", 81, "/x"},         // low 16 bits
        {"http://h:80?st=1", UrlVerdict::kOk, "h", 80, "/"},          // no '/': all host and port
        {"http://h:8080?st=14", UrlVerdict::kPortTooLong, "", 0, ""},
        {"http://h:1:2/x", UrlVerdict::kOk, "h", 1, "/x"},
        {"http://h/a:b", UrlVerdict::kOk, "h", 80, "/a:b"},
        {"http://h:1234567/x", UrlVerdict::kOk, "h", 1234567 & 0xFFFF, "/x"},
        {"http://h:12345678/x", UrlVerdict::kPortTooLong, "", 0, ""},
        {"ftp://example.org/", UrlVerdict::kNotHttp, "", 0, ""},
        {"http:/", UrlVerdict::kNotHttp, "", 0, ""},
        {"", UrlVerdict::kNotHttp, "", 0, ""},
        {"http://h/" + std::string(246, 'a'), UrlVerdict::kOk, "h", 80, "/" + std::string(246, 'a')},
        {"http://h/" + std::string(247, 'a'), UrlVerdict::kTooLong, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpUrl parts;
        ASSERT_EQ(SplitHttpUrl(c.url, parts), c.verdict);
        if (c.verdict != UrlVerdict::kOk) continue;
        EXPECT_EQ(parts.host, c.host);
        EXPECT_EQ(parts.port, c.port);
        EXPECT_EQ(parts.path, c.path);
    }
}

TEST(HttpRequestTest, IsWrittenByteForByte) {
    HttpUrl url;
    ASSERT_EQ(SplitHttpUrl("http://example.org/x", url), UrlVerdict::kOk);
    struct Case {
        const char* name;
        std::string target, proxyHost, user, password, expected;
    };
    const std::string head = " HTTP/1.0\r\nHost: example.org:80\r\nUser-Agent: Tavik/1.0\r\n";
    const Case cases[] = {
        {"direct", "/x", "", "", "", "GET /x" + head + "\r\n"},
        {"proxy without user", "http://example.org/x", "proxy", "", "pw", "GET http://example.org/x" + head + "\r\n"},
        {"user without proxy", "/x", "", "user", "pw", "GET /x" + head + "\r\n"},
        {"proxy with user", "http://example.org/x", "proxy", "Aladdin", "open sesame",
         "GET http://example.org/x" + head + "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n"},
        {"proxy with empty password", "http://example.org/x", "proxy", "u", "",
         "GET http://example.org/x" + head + "Proxy-Authorization: Basic dTo=\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HttpRequestBytes(c.target, url, "Tavik/1.0", c.proxyHost, c.user, c.password), c.expected);
    }
}

TEST(HttpRequestTest, LongCredentialsStayOnOneHeaderLine) {
    HttpUrl url;
    ASSERT_EQ(SplitHttpUrl("http://h/", url), UrlVerdict::kOk);
    const std::string request = HttpRequestBytes("http://h/", url, "a", "proxy", std::string(60, 'u'), std::string(60, 'p'));
    const size_t auth = request.find("Proxy-Authorization: Basic ");
    ASSERT_NE(auth, std::string::npos);
    const std::string line = request.substr(auth, request.find("\r\n", auth) - auth);
    EXPECT_EQ(line.size(), std::string("Proxy-Authorization: Basic ").size() + 164);  // 121 bytes in base64
    EXPECT_EQ(request.substr(request.size() - 4), "\r\n\r\n");
}

TEST(HttpAnswerTest, HeaderLinesAreSplitInQuoteModeAndCut) {
    TextList lines;
    SplitResponseHeaders("HTTP/1.0 200 OK\r\nETag: \"abc\"\r\nX: it's\r\nY: open\r\n\r\n", lines);
    // The apostrophe opens a quote that swallows the separators after it.
    EXPECT_EQ(Entries(lines), (std::vector<std::string>{"HTTP/1.0 200 OK", "ETag: abc", "X: its\nY: open\n\n"}));

    const std::string longHeader = "HTTP/1.0 200 OK\r\nA: " + std::string(1100, 'a') + "\r\nB: b\r\n\r\n";
    SplitResponseHeaders(longHeader, lines);
    ASSERT_EQ(lines.Count(), 2);
    EXPECT_EQ(lines.GetString(1), "A: " + std::string(1023 - 17 - 3, 'a'));
}

TEST(HttpAnswerTest, OnlyTheExactEncodingLinesMeanGzip) {
    const std::pair<const char*, bool> cases[] = {
        {"Content-Encoding: gzip", true},   {"Content-Encoding: hoge", true},   {"Content-Encoding: GZIP", false},
        {"Content-Encoding:  gzip", false}, {"content-encoding: gzip", false}, {"Content-Encoding: gzip ", false},
        {"Content-Encoding:gzip", false},   {"Content-Encoding: x-gzip", false},
    };
    for (const auto& [line, gzip] : cases) EXPECT_EQ(IsGzipEncodingLine(line), gzip) << line;
}

TEST(HttpAnswerTest, TheHeaderBlockTellsWhereTheBodyEnds) {
    using Kind = BodyFraming::Kind;
    const struct {
        const char* header;
        Kind kind;
        uint64_t length;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", Kind::kLength, 12},
        {"HTTP/1.0 200 OK\r\ncontent-LENGTH:\t0 \r\n\r\n", Kind::kLength, 0},
        {"HTTP/1.0 200 OK\nContent-Length: 7\n\n", Kind::kLength, 7},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", Kind::kLength, UINT64_MAX},
        {"HTTP/1.0 200 OK\r\nContent-Length: 12x\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 5\r\n\r\n", Kind::kUntilClose, 0},
        {"Content-Length: 5\r\n\r\n", Kind::kUntilClose, 0},  // the status line is no header
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", Kind::kChunked, 0},
        {"HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n", Kind::kChunked, 0},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.1 304 Not Modified\r\nContent-Length: 500\r\n\r\n", Kind::kLength, 0},
        {"HTTP/1.1 204\r\nTransfer-Encoding: chunked\r\n\r\n", Kind::kLength, 0},
        {"HTTP/1.0 2040 OK\r\n\r\n", Kind::kUntilClose, 0},
        {"HTTP/1.0 200 304\r\n\r\n", Kind::kUntilClose, 0},
    };
    for (const auto& c : cases) {
        const BodyFraming framing = FramingOf(c.header);
        EXPECT_EQ(framing.kind, c.kind) << c.header;
        EXPECT_EQ(framing.length, c.length) << c.header;
    }
}

TEST(HttpAnswerTest, ChunkedBodiesAreJoinedOrFoundCutOrMalformed) {
    const struct {
        std::string body;
        ChunkedVerdict verdict;
        std::string joined;
    } cases[] = {
        {"0\r\n\r\n", ChunkedVerdict::kComplete, ""},
        {"4\r\nWiki\r\n5;name=v\r\npedia\r\n7 \r\n in\r\nch\r\n0\r\nTrailer: x\r\n\r\n", ChunkedVerdict::kComplete,
         "Wikipedia in\r\nch"},
        {"4\r\nWiki\r\n0\r\n", ChunkedVerdict::kComplete, "Wiki"},
        {"", ChunkedVerdict::kCut, ""},
        {"4\r\nWi", ChunkedVerdict::kCut, "Wi"},
        {"4\r\nWiki", ChunkedVerdict::kCut, "Wiki"},
        {"4\r\nWiki\r\n", ChunkedVerdict::kCut, "Wiki"},
        {"4\r\nWiki\r\n1", ChunkedVerdict::kCut, "Wiki"},
        {"4\r\nWikiX\r\n0\r\n\r\n", ChunkedVerdict::kMalformed, "Wiki"},
        {"z\r\n", ChunkedVerdict::kMalformed, ""},
        {"\r\n", ChunkedVerdict::kMalformed, ""},
        {"ffffffffffffffff\r\n", ChunkedVerdict::kMalformed, ""},
        {"fffffffffffffff\r\nab", ChunkedVerdict::kCut, "ab"},
        {"4 x\r\nWiki\r\n0\r\n", ChunkedVerdict::kMalformed, ""},
        {"4\nWiki\r\n0\r\n", ChunkedVerdict::kMalformed, ""},
    };
    for (const auto& c : cases) {
        std::string joined;
        EXPECT_EQ(JoinChunks(c.body, joined), c.verdict) << c.body;
        EXPECT_EQ(joined, c.joined) << c.body;
        // Fed a byte at a time, as a slow server sends it: the same data and verdict.
        ChunkDecoder decoder;
        std::string pieces;
        for (char byte : c.body)
            if (decoder.Feed(&byte, 1) == 1) pieces += byte;
        EXPECT_EQ(decoder.Verdict(), c.verdict) << c.body;
        EXPECT_EQ(pieces, c.joined) << c.body;
    }
}

TEST(GunzipTest, DecodesLikeTheGzFileReader) {
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string packed = Gzip(text);
    const std::string second = Gzip("and more");
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        bool clean;
    };
    const Case cases[] = {
        {"a member", packed, text, true},
        {"plain text passes through", "not compressed at all", "not compressed at all", true},
        {"empty", "", "", true},
        {"a lone magic byte", "\x1f", "\x1f", true},
        {"two members", packed + second, text + "and more", true},
        {"garbage after a member is ignored", packed + "trailing", text, true},
        {"one byte after a member is ignored", packed + "\x1f", text, true},
        {"magic without a valid header", "\x1f\x8b\x01\x02\x03", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "old";
        GunzipOutcome outcome = GunzipBytes(c.input, out);
        EXPECT_EQ(out, c.output);
        EXPECT_EQ(outcome.clean, c.clean);
        EXPECT_FALSE(outcome.capped);
    }
}

TEST(GunzipTest, ADamagedStreamGivesWhatWasDecodedBefore) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += std::to_string(i * 7919 % 10007) + ",";
    const std::string packed = Gzip(text);

    std::string out;
    GunzipOutcome cut = GunzipBytes(packed.substr(0, packed.size() / 2), out);
    EXPECT_FALSE(cut.clean);
    EXPECT_TRUE(cut.cut);
    EXPECT_GT(out.size(), 0u);
    EXPECT_LT(out.size(), text.size());
    EXPECT_EQ(out, text.substr(0, out.size()));

    std::string damaged = packed;
    for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] = static_cast<char>(~damaged[i]);
    GunzipOutcome broken = GunzipBytes(damaged, out);
    EXPECT_FALSE(broken.clean);
    EXPECT_EQ(out.substr(0, 1000), text.substr(0, 1000));

    // A wrong check sum at the very end: all data, but not clean.
    std::string badCrc = packed;
    badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 1);
    GunzipOutcome crc = GunzipBytes(badCrc, out);
    EXPECT_FALSE(crc.clean);
    EXPECT_FALSE(crc.cut);
    EXPECT_EQ(out, text);
}

TEST(GunzipTest, StopsAtTheCap) {
    const std::string bomb = Gzip(std::string(8 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 64u * 1024);
    std::string out;
    GunzipOutcome outcome = GunzipBytes(bomb, out, 1000000);
    EXPECT_TRUE(outcome.capped);
    EXPECT_EQ(out, std::string(1000000, '\0'));

    outcome = GunzipBytes(Gzip("exactly"), out, 7);
    EXPECT_FALSE(outcome.capped);
    EXPECT_EQ(out, "exactly");

    outcome = GunzipBytes("plain text", out, 5);
    EXPECT_TRUE(outcome.capped);
    EXPECT_EQ(out, "plain");
}

}  // namespace

// The client on real loopback connections.
#include "app_fixture.h"
#include "loopback_http_server.h"

namespace {

class HttpFetchTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        client_.agent = "Tavik/1.0";
    }
    // Fetches and returns the lines logged meanwhile.
    std::vector<std::string> Fetch(const std::string& url, bool expected) {
        log_.clear();
        header_ = "untouched";
        body_ = "untouched";
        EXPECT_EQ(client_.Fetch(url, header_, body_), expected) << url;
        return log_;
    }
    HttpClient client_;
    std::string header_;
    std::string body_;
};

TEST_F(HttpFetchTest, SendsTheRequestAndSplitsTheAnswer) {
    LoopbackHttpServer server("HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\n<h1>404</h1>\r\n");
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(Fetch(server.Url("/a/b?c=1"), true),
              (Lines{" -> Out -> GET /a/b?c=1 HTTP/1.0", " -> Waiting Server Response."}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0], "GET /a/b?c=1 HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\nUser-Agent: Tavik/1.0\r\n\r\n");
    EXPECT_EQ(header_, "HTTP/1.0 404 Not Found\r\nServer: t\r\n\r\n");
    EXPECT_EQ(body_, "<h1>404</h1>\r\n");
    EXPECT_EQ(Entries(client_.responseHeaders), (Lines{"HTTP/1.0 404 Not Found", "Server: t", "", ""}));
    EXPECT_EQ(client_.requestHost, "127.0.0.1");
    EXPECT_EQ(client_.requestPort, server.Port());

    // Names go through the system resolver; an empty path is "/".
    Fetch("http://localhost:" + port, true);
    ASSERT_EQ(server.Requests().size(), 2u);
    const std::string start = "GET / HTTP/1.0\r\nHost: localhost:" + port + "\r\n";
    EXPECT_EQ(server.Requests()[1].substr(0, start.size()), start);
}

TEST_F(HttpFetchTest, SplitsTheAnswerAtTheFirstBlankLine) {
    using Steps = std::vector<LoopbackHttpServer::Step>;
    struct Case {
        const char* name;
        Steps steps;
        std::string header, body;
        Lines headers;
    };
    const std::string nul("\0b", 2);
    const Case cases[] = {
        {"error page", {{0, "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n<p>gone</p>\r\n\r\nmore"}},
         "HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n", "<p>gone</p>\r\n\r\nmore",
         {"HTTP/1.0 404 Not Found", "A: b", "", ""}},
        {"blank line across receives", {{0, "HTTP/1.0 200 OK\r\n\r"}, {100, "\nbo"}, {100, "dy"}},
         "HTTP/1.0 200 OK\r\n\r\n", "body", {"HTTP/1.0 200 OK", "", ""}},
        {"each byte alone", {{0, "H"}, {50, "\r"}, {50, "\n"}, {50, "\r"}, {50, "\n"}, {50, "x"}},
         "H\r\n\r\n", "x", {"H", "", ""}},
        {"only a blank line and a zero byte", {{0, "\r\n\r\n" + nul}}, "\r\n\r\n", nul, {"", "", ""}},
        {"no blank line", {{0, "HTTP/1.0 200 OK\r\n"}}, "", "", {}},
        {"line feeds only", {{0, "a\n\nb"}}, "", "", {}},
        {"a blank line cut short", {{0, "a\r\n\r"}}, "", "", {}},
        {"nothing at all", {}, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(c.steps);
        client_.responseHeaders.PushBack("from before");
        Fetch(server.Url(), true);
        EXPECT_EQ(header_, c.header);
        EXPECT_EQ(body_, c.body);
        EXPECT_EQ(Entries(client_.responseHeaders), c.headers);
    }
}

TEST_F(HttpFetchTest, LargeBodiesArriveWhole) {
    std::string body(3 * 1024 * 1024 + 12345, '\0');
    uint32_t x = 1;
    for (char& c : body) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    // A header that ends just past a 1 MiB boundary of what was received.
    const std::string header = "HTTP/1.0 200 OK\r\nX: " + std::string(1024 * 1024 - 20, 'h') + "\r\n\r\n";
    LoopbackHttpServer server(header + body);
    Fetch(server.Url(), true);
    EXPECT_EQ(header_.size(), header.size());
    EXPECT_TRUE(header_ == header);
    EXPECT_EQ(body_.size(), body.size());
    EXPECT_TRUE(body_ == body);
}

TEST_F(HttpFetchTest, DecodesOnlyBodiesMarkedExactly) {
    const std::string packed = Gzip("decoded text");
    struct Case {
        std::string answer;
        std::string body;
        Lines headers;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed, "decoded text",
         {"HTTP/1.0 200 OK", "Content-Encoding: gzip", "", ""}},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: hoge\r\n\r\n" + packed, "decoded text",
         {"HTTP/1.0 200 OK", "Content-Encoding: hoge", "", ""}},
        {"HTTP/1.0 200 OK\r\nContent-Encoding: GZIP\r\n\r\n" + packed, packed,
         {"HTTP/1.0 200 OK", "Content-Encoding: GZIP", "", ""}},
        {"HTTP/1.0 200 OK\r\nContent-Encoding:  gzip\r\n\r\n" + packed, packed,
         {"HTTP/1.0 200 OK", "Content-Encoding:  gzip", "", ""}},
        // Marked, but plain: passes through.
        {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\nplain", "plain",
         {"HTTP/1.0 200 OK", "Content-Encoding: gzip", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 40));
        LoopbackHttpServer server(c.answer);
        client_.responseHeaders.PushBack("from before");
        Fetch(server.Url(), true);
        EXPECT_EQ(body_, c.body);
        EXPECT_EQ(Entries(client_.responseHeaders), c.headers);
    }

    // A wrong check sum: damaged, but whole, so what was decoded is used.
    std::string badCrc = packed;
    badCrc[badCrc.size() - 8] = static_cast<char>(badCrc[badCrc.size() - 8] ^ 1);
    LoopbackHttpServer damaged("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + badCrc);
    EXPECT_EQ(Fetch(damaged.Url(), true).back(), " -> The gzip body is damaged; 12 bytes were decoded before the damage.");
    EXPECT_EQ(body_, "decoded text");
    // Without framing, a stream that stops short tells that the connection ended too soon.
    LoopbackHttpServer cut("HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + packed.substr(0, packed.size() - 4));
    EXPECT_EQ(Fetch(cut.Url(), false).back(), " -> The answer ended before the end of its gzip body; it is not used.");
    EXPECT_EQ(body_, "untouched");
}

TEST_F(HttpFetchTest, GoesThroughTheProxyWithTheWholeAddress) {
    LoopbackHttpServer proxy("HTTP/1.0 407 Proxy Authentication Required\r\n\r\nno");
    client_.SetProxy("127.0.0.1", proxy.Port(), "Aladdin", "open sesame");
    EXPECT_EQ(Fetch("http://example.invalid:81/x", true),
              (Lines{" -> Out -> GET http://example.invalid:81/x HTTP/1.0", " -> Waiting Server Response."}));
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(proxy.Requests()[0],
              "GET http://example.invalid:81/x HTTP/1.0\r\nHost: example.invalid:81\r\nUser-Agent: Tavik/1.0\r\n"
              "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n");
    EXPECT_EQ(client_.responseHeaders.GetString(0), "HTTP/1.0 407 Proxy Authentication Required");
    EXPECT_EQ(body_, "no");
}

TEST_F(HttpFetchTest, FailuresBeforeTheRequestLeaveTheOutputsAlone) {
    uint16_t closedPort;
    {
        LoopbackHttpServer gone("");
        closedPort = gone.Port();
    }
    const std::string tooLong = "http://127.0.0.1/" + std::string(239, 'a');
    struct Case {
        std::string url;
        Lines log;
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/", {}},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/", {}},
        {tooLong, {" -> The address is longer than 255 characters; not fetched."}},
        {"http://127.0.0.1:80808080/", {" -> The port of the address is longer than 7 characters; not fetched."}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Fetch(c.url, false), c.log);
        EXPECT_EQ(header_, "untouched");
        EXPECT_EQ(body_, "untouched");
    }
}

TEST_F(HttpFetchTest, SilentServersEndTheFetch) {
    client_.SetTimeouts({2000, 300, 900});
    {
        LoopbackHttpServer silent({}, true);
        EXPECT_EQ(Fetch(silent.Url(), false).back(), " -> No answer for 0.3 s.");
    }
    {
        // What arrived before the silence is no whole answer: nothing is used.
        LoopbackHttpServer stalls({{0, "HTTP/1.0 200 OK\r\n\r\nabc"}}, true);
        EXPECT_EQ(Fetch(stalls.Url(), false).back(),
                  " -> The server sent nothing for 0.3 s (22 bytes arrived); it is not used.");
        EXPECT_EQ(body_, "untouched");
    }
    {
        // A byte every 100 ms never falls silent; the whole fetch ends it.
        std::vector<LoopbackHttpServer::Step> trickle = {{0, "HTTP/1.0 200 OK\r\n\r\n"}};
        for (int i = 0; i < 50; ++i) trickle.push_back({100, "x"});
        LoopbackHttpServer slow(trickle, true);
        auto start = std::chrono::steady_clock::now();
        const std::string last = Fetch(slow.Url(), false).back();
        EXPECT_TRUE(last.starts_with(" -> The answer took longer than 0.9 s (")) << last;
        EXPECT_TRUE(last.ends_with(" bytes arrived); it is not used.")) << last;
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, std::chrono::seconds(3));
        EXPECT_EQ(body_, "untouched");
    }
}

// A server that keeps the connection open after a complete framed answer: the fetch ends
// as soon as the body is whole, long before the server would fall silent.
TEST_F(HttpFetchTest, AFramedAnswerEndsTheFetchAtOnce) {
    client_.SetTimeouts({2000, 5000, 8000});
    const std::string status = "HTTP/1.1 200 OK\r\n";
    const struct {
        const char* name;
        std::vector<LoopbackHttpServer::Step> steps;
        std::string body;
    } cases[] = {
        {"length", {{0, status + "Content-Length: 5\r\n\r\nhello"}}, "hello"},
        {"length, bytes after the body", {{0, status + "Content-Length: 5\r\n\r\nhelloEXTRA"}}, "hello"},
        {"length 0", {{0, status + "Content-Length: 0\r\n\r\n"}}, ""},
        {"length, in pieces", {{0, status + "Content-Length: 11\r\n\r\nhel"}, {50, "lo w"}, {50, "orld"}},
         "hello world"},
        {"chunked", {{0, status + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"}, {50, "6\r\n world\r\n0\r\n"}},
         "hello world"},
        {"chunked, size line split", {{0, status + "Transfer-Encoding: chunked\r\n\r\n"}, {50, "1"}, {50, "0\r"},
                                      {50, "\n0123456789abcdef\r\n0\r\n\r\n"}},
         "0123456789abcdef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server(c.steps, true);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Fetch(server.Url(), true),
                  (Lines{" -> Out -> GET / HTTP/1.0", " -> Waiting Server Response."}));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_EQ(body_, c.body);
    }
}

}  // namespace
