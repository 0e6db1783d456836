// The HTTP/1.0 client: one GET at a time, directly or through a proxy with basic
// authentication. The answer is read until the server closes the connection or, when its
// header announces where the body ends (Content-Length, chunked), until that end, then
// split into header block and body; a chunked body is joined and a gzip-encoded body is
// decoded in memory. Only a whole answer is a successful fetch: one cut short (a failed
// receive, a server that falls silent or is too slow, a body past kMaxHttpBody, fewer body
// bytes than the framing announces) fails, so that no caller uses part of a body. Every
// wait is bounded, and neither the body nor its decoding can grow beyond kMaxHttpBody.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/lists.h"

constexpr size_t kMaxUrlLength = 255;
constexpr size_t kMaxPortText = 7;
constexpr size_t kMaxHeaderSplit = 1023;           // bytes of the header block split into lines
constexpr size_t kMaxHttpBody = 64u * 1024 * 1024;  // received, and again after decoding

// The parts of an "http://host[:port][/path]" address.
struct HttpUrl {
    std::string host;
    uint32_t port = 80;  // the low 16 bits of the port text's integer value
    std::string path;    // from the first '/' on; "/" when the address has none
};

enum class UrlVerdict { kOk, kNotHttp, kTooLong, kPortTooLong };

// Splits an address; the scheme is compared without regard to case.
UrlVerdict SplitHttpUrl(const std::string& url, HttpUrl& parts);

// The request bytes: request line, Host (port always written), User-Agent, the proxy's
// basic authorisation when both proxy host and user are set, and the empty line.
std::string HttpRequestBytes(const std::string& target, const HttpUrl& url, const std::string& agent,
                             const std::string& proxyHost, const std::string& proxyUser,
                             const std::string& proxyPassword);

// The first kMaxHeaderSplit bytes of a header block without CR, split at LF in quote mode.
void SplitResponseHeaders(const std::string& header, TextList& lines);

// True for the exact header lines that mark a gzip body.
bool IsGzipEncodingLine(const std::string& line);

struct GunzipOutcome {
    bool clean = true;    // the stream ended properly (or was no gzip data at all)
    bool capped = false;  // decoding stopped at the cap
    bool cut = false;     // not clean because the input ended before the stream did
};

// Decodes as zlib's gz file reader does: data that does not begin with the gzip magic
// passes through unchanged; concatenated members are decoded in turn and anything else
// after a member is ignored; a damaged or cut stream gives what was decoded before the
// damage. The output holds at most cap bytes.
GunzipOutcome GunzipBytes(std::string_view input, std::string& out, size_t cap = kMaxHttpBody);

// What the header block tells about where the body ends: nowhere (the server closes the
// connection after it), after `length` bytes (Content-Length), or at the last piece of a
// chunked body (Transfer-Encoding ending with "chunked", which wins over a length). Header
// names are compared without regard to case; a length that is no decimal number is ignored.
// A 204 or 304 answer has no body, whatever its header says (a length of 0).
struct BodyFraming {
    enum class Kind { kUntilClose, kLength, kChunked };
    Kind kind = Kind::kUntilClose;
    uint64_t length = 0;  // kLength: announced bytes (UINT64_MAX when too large to hold)
};
BodyFraming FramingOf(std::string_view header);

enum class ChunkedVerdict { kComplete, kCut, kMalformed };
// Joins the data of a chunked body (hexadecimal sizes, extensions after ';' ignored):
// complete once the piece of size 0 has arrived (trailers are ignored); cut when the bytes
// end before it; malformed when a size line is no hexadecimal number or a piece's data is
// not followed by CR LF. `out` holds the data joined so far.
ChunkedVerdict JoinChunks(std::string_view body, std::string& out);

// JoinChunks piece by piece, as the body arrives: each piece is decoded in place, its data
// moved to its front, so that a chunked body takes no more memory than its data.
class ChunkDecoder {
public:
    // Decodes bytes[0, size) after what came before; answers how many data bytes are now at
    // the front. Bytes after the last piece, or after the framing turned out malformed, are
    // ignored.
    size_t Feed(char* bytes, size_t size);
    ChunkedVerdict Verdict() const;

private:
    enum class State { kSize, kExtension, kSizeLf, kData, kDataCr, kDataLf, kDone, kMalformed };
    State state_ = State::kSize;
    uint64_t remaining_ = 0;  // the size being read, then the data bytes still to come
    int digits_ = 0;
    bool sizeEnded_ = false;  // a blank came after the digits
};

// How long a fetch may wait: for the connection, for each next byte, and in all.
struct HttpTimeouts {
    int connectMs = 5000;
    int idleMs = 10000;
    int totalMs = 30000;
};

class HttpClient {
public:
    // Stores the proxy used by the following fetches (empty host: none; empty user: no
    // authorisation).
    void SetProxy(const std::string& host, int32_t port, const std::string& user, const std::string& password);

    // GET url. True when a connection was made, the request sent and the answer read whole
    // (whatever the status): the server closed the connection after it, or its framed body
    // is complete (then the fetch ends at once, even while the connection stays open); then
    // header and body are the answer's parts and responseHeaders its header lines. False on
    // every failure before that and for every answer not read whole: a failed receive, a
    // server silent for idleMs, a fetch past totalMs, an answer past kMaxHttpBody (or a body
    // whose decoding is), a body shorter than its framing announces or whose chunked
    // framing is malformed (header and body untouched then). Every failure after the
    // connection is logged here in one line, as are a refused address and a connection
    // time-out; other failures before the request only by the caller.
    bool Fetch(const std::string& url, std::string& header, std::string& body);

    // Test hook: shorter waits against local servers.
    void SetTimeouts(const HttpTimeouts& timeouts) { timeouts_ = timeouts; }

    std::string agent = "Simple HTTPC";
    TextList responseHeaders;
    std::string proxyHost;
    std::string requestHost;
    std::string proxyUser;
    std::string proxyPassword;
    int32_t proxyPort = 0;
    uint32_t requestPort = 0;

private:
    HttpTimeouts timeouts_;
};

// The program's client (created at start-up, before any fetch).
extern HttpClient* httpClient;
