#include "net/http_client.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "base/log.h"
#include "base/text.h"
#include "platform/socket.h"
#include "support/base64.h"

HttpClient* httpClient = nullptr;

namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr size_t kInflateChunk = 64 * 1024;

bool StartsWithSchemeIgnoringCase(const std::string& url) {
    if (url.size() < kScheme.size()) return false;
    for (size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    return true;
}

// Asks for both bytes, so an empty or one-byte rest also ends the member loop in GunzipBytes.
bool HasGzipMagic(std::string_view data) {
    return data.size() > 1 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B;
}

// The steady clock keeps a deadline from moving when the system time is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// "10 s", or "0.3 s" for a wait that is not whole seconds.
std::string Seconds(int ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// The answer as it arrives, received straight into blocks of 1 MiB and copied out once: a
// large answer then takes its own size in memory once, not twice as one block grown by
// doubling does, and is copied only once.
class AnswerBuffer {
public:
    // Room for the next receive at the end (at least one byte).
    char* Room(size_t& size) {
        // A new block is opened only when the last one is full. Gather relies on that: byte N
        // always lies in block N / kBlock at offset N % kBlock.
        if (blocks_.empty() || used_ == kBlock) {
            blocks_.emplace_back(new char[kBlock]);
            used_ = 0;
        }
        size = kBlock - used_;
        return blocks_.back().get() + used_;
    }
    // Counts bytes written into the room as received.
    void Commit(size_t count) {
        // The count may be smaller than what was received. Bytes left uncommitted are overwritten
        // by the next receive, which is how chunk framing and surplus bytes vanish without another
        // copy.
        used_ += count;
        size_ += count;
    }
    size_t Size() const { return size_; }
    // Bytes [from, to).
    std::string Copy(size_t from, size_t to) { return Gather(from, to, false); }
    // Bytes from `from` to the end; the blocks are released as they are copied.
    std::string TakeFrom(size_t from) {
        std::string out = Gather(from, size_, true);
        blocks_.clear();
        size_ = used_ = 0;
        return out;
    }

private:
    static constexpr size_t kBlock = 1024 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t used_ = 0;  // of the last block
    size_t size_ = 0;

    // Copies block by block: from 1048570 to 1048580 it takes 6 bytes at the end of block 0 and 4
    // at the start of block 1. With release a block is freed whole after its part is copied, so
    // that is only right when `to` is the end of the data and nothing before `from` is needed any
    // more.
    std::string Gather(size_t from, size_t to, bool release) {
        std::string out;
        out.reserve(to - from);
        for (size_t i = from / kBlock; from < to; ++i) {
            const size_t offset = from % kBlock;
            const size_t n = std::min(kBlock - offset, to - from);
            out.append(blocks_[i].get() + offset, n);
            if (release) blocks_[i].reset();
            from += n;
        }
        return out;
    }
};

std::string MiB(size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A decimal number of digits only; UINT64_MAX when it does not fit. False for anything else.
bool ParseLength(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // The test comes before the multiplication, so the value never wraps. Once it is
        // UINT64_MAX, each further digit leaves it there. An absurd Content-Length thus stays huge
        // and runs into the body limit instead of turning into a small number.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return true;
}

// Why reading the answer stopped.
enum class AnswerEnd { kClosed, kComplete, kFailed, kIdle, kDeadline, kCapped, kMalformed };

}  // namespace

// Chunked framing outranks a length, and the status codes 204 and 304 outrank both, whatever the
// order of the header lines. When a header is repeated the last usable line wins; a Content-Length
// that is not purely digits is passed over.
BodyFraming FramingOf(std::string_view header) {
    BodyFraming framing;
    bool chunked = false;
    size_t at = header.find('\n');  // the status line is no header
    // `at` stands on the line feed before the line to be read; the loop ends when no line feed is
    // left or nothing follows it.
    while (at != std::string_view::npos && at + 1 < header.size()) {
        const size_t start = at + 1;
        at = header.find('\n', start);
        std::string_view line = header.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        if (EqualIgnoringCase(name, "Transfer-Encoding")) {
            // Only the coding applied last frames the body: "gzip, chunked" counts as chunked,
            // "chunked, gzip" does not.
            const size_t comma = value.rfind(',');
            chunked = EqualIgnoringCase(TrimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1)),
                                        "chunked");
        } else if (EqualIgnoringCase(name, "Content-Length")) {
            uint64_t length = 0;
            if (ParseLength(value, length)) {
                framing.kind = BodyFraming::Kind::kLength;
                framing.length = length;
            }
        }
    }
    if (chunked) framing = {BodyFraming::Kind::kChunked, 0};
    // The status is the word after the first blank of the status line ("HTTP/1.1 304 Not Modified").
    std::string_view status = header.substr(0, header.find('\n'));
    // Without this a status line that ends right after the code would yield "304\r" and miss the
    // comparison below.
    if (!status.empty() && status.back() == '\r') status.remove_suffix(1);
    const size_t blank = status.find(' ');
    const std::string_view code =
        blank == std::string_view::npos ? "" : status.substr(blank + 1, status.find(' ', blank + 1) - blank - 1);
    // These answers have no body even when their headers announce one. A length of 0 lets Fetch
    // finish at once instead of waiting for the server to close.
    if (code == "204" || code == "304") framing = {BodyFraming::Kind::kLength, 0};
    return framing;
}

// Decodes in place and returns how many data bytes now stand at the front of the buffer. The state
// lives in the object, so a piece may be split anywhere between two calls. "4\r\nWiki\r\n0\r\n"
// returns 4 with "Wiki" in front and ends in kDone; whatever follows the size line of the zero
// chunk is not looked at.
size_t ChunkDecoder::Feed(char* bytes, size_t size) {
    size_t out = 0;
    for (size_t at = 0; at < size && state_ != State::kDone && state_ != State::kMalformed;) {
        const char c = bytes[at];
        switch (state_) {
            case State::kSize: {
                const char l = Lower(c);
                const bool hex = (l >= '0' && l <= '9') || (l >= 'a' && l <= 'f');
                // Fifteen hex digits are 60 bits, so remaining_ cannot overflow. A sixteenth
                // digit, leading zeros included, falls through to kMalformed, as does a digit
                // after the blank that ended the number.
                if (hex && !sizeEnded_ && digits_ < 15) {
                    remaining_ = remaining_ * 16 + static_cast<uint64_t>(l <= '9' ? l - '0' : l - 'a' + 10);
                    ++digits_;
                } else if (c == ' ' || c == '\t') {
                    // Blanks before the first digit are skipped, blanks after it end the number: "
                    // 5 \r" is a size of 5, "5 5" is malformed.
                    sizeEnded_ = digits_ > 0;
                } else if ((c == ';' || c == '\r') && digits_ > 0) {
                    // At least one digit is required, so an empty size line is malformed and not
                    // taken for the closing zero chunk.
                    state_ = c == ';' ? State::kExtension : State::kSizeLf;
                } else {
                    state_ = State::kMalformed;
                }
                ++at;
                break;
            }
            case State::kExtension:
                // The extension is skipped unread up to its '\r'.
                if (c == '\r') state_ = State::kSizeLf;
                ++at;
                break;
            case State::kSizeLf:
                if (c != '\n') {
                    state_ = State::kMalformed;
                } else {
                    state_ = remaining_ == 0 ? State::kDone : State::kData;
                    // Prepares the next size line. remaining_ needs no reset, since kData counts
                    // it down to 0 before another size line can begin.
                    digits_ = 0;
                    sizeEnded_ = false;
                }
                ++at;
                break;
            case State::kData: {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, size - at));
                // The write position never passes the read position, but the two ranges can
                // overlap, which rules out memcpy.
                std::memmove(bytes + out, bytes + at, n);
                out += n;
                at += n;
                remaining_ -= n;
                if (remaining_ == 0) state_ = State::kDataCr;
                break;
            }
            case State::kDataCr:
            case State::kDataLf:
                if (c != (state_ == State::kDataCr ? '\r' : '\n')) {
                    state_ = State::kMalformed;
                } else {
                    state_ = state_ == State::kDataCr ? State::kDataLf : State::kSize;
                }
                ++at;
                break;
            case State::kDone:
            case State::kMalformed: break;
        }
    }
    return out;
}

// kCut covers everything between start and end: after the last byte it means the body broke off,
// while in the middle of reading it tells Fetch to go on.
ChunkedVerdict ChunkDecoder::Verdict() const {
    return state_ == State::kDone ? ChunkedVerdict::kComplete
           : state_ == State::kMalformed ? ChunkedVerdict::kMalformed
                                         : ChunkedVerdict::kCut;
}

// Decodes a body that is already complete in memory. What was decoded before a cut or a fault
// stays in out, so the verdict must be looked at before the text is used.
ChunkedVerdict JoinChunks(std::string_view body, std::string& out) {
    out.assign(body);
    ChunkDecoder decoder;
    out.resize(decoder.Feed(out.data(), out.size()));
    return decoder.Verdict();
}

// After the scheme, "h:8080/a" gives host "h", port 8080 and path "/a"; "h" alone gives port 80
// and path "/". On any verdict but kOk the parts may be unset or only partly filled.
UrlVerdict SplitHttpUrl(const std::string& url, HttpUrl& parts) {
    if (url.size() > kMaxUrlLength) return UrlVerdict::kTooLong;
    if (!StartsWithSchemeIgnoringCase(url)) return UrlVerdict::kNotHttp;
    std::string rest = url.substr(kScheme.size());
    size_t slash = rest.find('/');
    std::string hostAndPort = rest.substr(0, slash);
    parts.path = slash == std::string::npos ? "/" : rest.substr(slash);
    parts.port = 80;
    size_t colon = hostAndPort.find(':');
    if (colon == std::string::npos) {
        parts.host = hostAndPort;
        return UrlVerdict::kOk;
    }
    std::string portText = hostAndPort.substr(colon + 1);
    if (portText.size() > kMaxPortText) return UrlVerdict::kPortTooLong;
    parts.host = hostAndPort.substr(0, colon);
    // Only the low 16 bits are kept, so the value fits the port type that Fetch casts it to: 65616
    // would become 80.
    parts.port = static_cast<uint32_t>(Atoi(portText)) & 0xFFFFu;
    return UrlVerdict::kOk;
}

std::string HttpRequestBytes(const std::string& target, const HttpUrl& url, const std::string& agent,
                             const std::string& proxyHost, const std::string& proxyUser,
                             const std::string& proxyPassword) {
    std::string request = "GET " + target + " HTTP/1.0\r\n";
    request += "Host: " + url.host + ":" + std::to_string(url.port) + "\r\n";
    request += "User-Agent: " + agent + "\r\n";
    // Credentials need a proxy host as well as a user, so a direct connection never carries them
    // to the web server.
    if (!proxyHost.empty() && !proxyUser.empty()) {
        std::string credentials = proxyUser + ":" + proxyPassword;
        EncodeBase64InPlace(credentials);
        // The encoder breaks long output into lines; a header value must stay on one.
        RemoveChar(credentials, '\r');
        RemoveChar(credentials, '\n');
        request += "Proxy-Authorization: Basic " + credentials + "\r\n";
    }
    request += "\r\n";
    return request;
}

// The length cut and the cut at the first NUL limit only the list of lines; the header block that
// Fetch returns stays whole. Removing '\r' is what lets IsGzipEncodingLine compare complete lines.
void SplitResponseHeaders(const std::string& header, TextList& lines) {
    std::string text = header.substr(0, kMaxHeaderSplit);
    text = text.substr(0, text.find('\0'));
    RemoveChar(text, '\r');
    SplitTokens(lines, text, '\n', true);
}

bool IsGzipEncodingLine(const std::string& line) {
    return line == "Content-Encoding: gzip" || line == "Content-Encoding: hoge";
}

// Input without the gzip magic is copied as it is, up to cap, so a body that is labelled gzip but
// was sent plain still gets through. On damage out keeps what was decoded before it.
GunzipOutcome GunzipBytes(std::string_view input, std::string& out, size_t cap) {
    GunzipOutcome outcome;
    out.clear();
    if (!HasGzipMagic(input)) {
        out.assign(input.substr(0, cap));
        outcome.capped = input.size() > cap;
        return outcome;
    }
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib expect a gzip header and trailer instead
    // of its own format.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        outcome.clean = false;
        return outcome;
    }
    std::unique_ptr<unsigned char[]> chunk(new unsigned char[kInflateChunk]);
    size_t position = 0;
    // One member after the other, as long as the next one begins with the magic.
    while (outcome.clean && !outcome.capped && HasGzipMagic(input.substr(position))) {
        // Readies the same stream for the next member without allocating its state again.
        inflateReset(&stream);
        stream.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(input.data() + position));
        stream.avail_in = static_cast<uInt>(std::min<size_t>(input.size() - position, UINT_MAX));
        for (;;) {
            stream.next_out = chunk.get();
            stream.avail_out = static_cast<uInt>(kInflateChunk);
            int status = inflate(&stream, Z_NO_FLUSH);
            size_t produced = kInflateChunk - stream.avail_out;
            // Keeps out at or below cap. With a cap of 100000, the first full chunk of 65536 fits;
            // of the second only 34464 bytes are taken and the outcome is capped. Output of
            // exactly cap bytes is not.
            size_t room = cap - out.size();
            out.append(reinterpret_cast<char*>(chunk.get()), std::min(produced, room));
            if (produced > room) {
                outcome.capped = true;
                break;
            }
            // The status is looked at only after the bytes are stored, because the call that ends
            // the stream can deliver output too.
            if (status == Z_STREAM_END) break;
            // Z_BUF_ERROR: no progress is possible, so the stream was cut short.
            if (status != Z_OK) {
                outcome.clean = false;
                // Running out of input is told apart from corrupt data, since Fetch refuses a cut
                // stream when no framing proves the answer whole.
                outcome.cut = status == Z_BUF_ERROR && stream.avail_in == 0;
                break;
            }
        }
        // The unread rest begins the next member: with 100 bytes of input and 30 left over,
        // position becomes 70. Trailing bytes without the magic end the loop and are ignored.
        position = input.size() - stream.avail_in;
    }
    inflateEnd(&stream);
    return outcome;
}

// An empty host means no proxy: Fetch and HttpRequestBytes both go by it, whatever the other
// values are.
void HttpClient::SetProxy(const std::string& host, int32_t port, const std::string& user,
                          const std::string& password) {
    proxyHost = host;
    proxyPort = port;
    proxyUser = user;
    proxyPassword = password;
}

// On false, header and body keep what they held before the call. responseHeaders can already be
// those of the refused answer, because the list is filled before the gzip step that may still
// fail. True does not mean a good status: the code in the status line is left to the caller.
bool HttpClient::Fetch(const std::string& url, std::string& header, std::string& body) {
    HttpUrl parts;
    switch (SplitHttpUrl(url, parts)) {
        case UrlVerdict::kOk: break;
        case UrlVerdict::kNotHttp: return false;
        case UrlVerdict::kTooLong:
            LogLine(" -> The address is longer than " + std::to_string(kMaxUrlLength) + " characters; not fetched.");
            return false;
        case UrlVerdict::kPortTooLong:
            LogLine(" -> The port of the address is longer than " + std::to_string(kMaxPortText) +
                    " characters; not fetched.");
            return false;
    }
    // One deadline covers the whole fetch. Each later wait is the smaller of its own limit and the
    // time left; resolving the name takes no limit here, but the time it uses is counted.
    const int64_t deadline = NowMs() + timeouts_.totalMs;
    auto remaining = [&] { return static_cast<int>(std::max<int64_t>(0, deadline - NowMs())); };
    requestHost = parts.host;
    requestPort = parts.port;
    const bool viaProxy = !proxyHost.empty();
    const std::string& connectHost = viaProxy ? proxyHost : parts.host;
    const uint16_t connectPort = static_cast<uint16_t>(viaProxy ? static_cast<uint32_t>(proxyPort) : parts.port);
    // A proxy needs the full address to know where to go, while the server itself is asked for the
    // path only.
    const std::string& target = viaProxy ? url : parts.path;

    platform::SocketFactory& sockets = platform::Sockets();
    platform::Ipv4Address address;
    if (!sockets.Resolve(connectHost, address)) return false;
    // Kept in a variable so that the log names the wait that really applied, which is shorter than
    // connectMs when resolving used up most of the time.
    const int connectWait = std::min(timeouts_.connectMs, remaining());
    long connected = 0;
    std::unique_ptr<platform::TcpConnection> connection = sockets.Connect(address, connectPort, connectWait, &connected);
    if (!connection) {
        if (connected == platform::kSocketTimeout) LogLine(" -> No connection within " + Seconds(connectWait) + ".");
        return false;
    }

    std::string request = HttpRequestBytes(target, parts, agent, proxyHost, proxyUser, proxyPassword);
    LogLine(" -> Out -> GET " + target + " HTTP/1.0");
    LogLine(" -> Waiting Server Response.");
    // A partly sent request counts as a failure; the rest is not sent later.
    if (connection->Send(request.data(), request.size(), std::min(timeouts_.idleMs, remaining())) !=
        static_cast<long>(request.size())) {
        LogLine(" -> The request could not be sent.");
        connection->Shutdown();
        return false;
    }

    // Read until the server ends the stream or the framed body is complete; a failed
    // receive, a silent server, a fetch past its time and a body past the cap end it too.
    AnswerBuffer answer;
    size_t bodyStart = 0;  // where the body begins once the blank line has arrived
    bool headerDone = false;
    BodyFraming framing;
    ChunkDecoder chunks;
    std::string tail;  // the last bytes before this receive, while looking for the blank line
    AnswerEnd end = AnswerEnd::kClosed;
    for (;;) {
        // Room for one byte beyond the cap tells that there was more.
        const size_t limit = bodyStart + kMaxHttpBody;
        size_t room = 0;
        char* into = answer.Room(room);
        // This is at least 1, because the checks below never let the stored size pass limit. Until
        // the blank line arrives bodyStart is 0, so the header block is held to the same cap as a
        // body.
        const size_t want = std::min(room, limit + 1 - answer.Size());
        const int wait = std::min(timeouts_.idleMs, remaining());
        const long got = wait > 0 ? connection->Receive(into, want, wait) : platform::kSocketTimeout;
        if (got <= 0) {
            // Zero is the server's close, and a negative value other than the time-out is a
            // failure. For a time-out the length of the wait tells which limit struck: with idleMs
            // 10000 and 3000 ms left the wait was 3000, so it was the deadline.
            end = got == 0                           ? AnswerEnd::kClosed
                  : got != platform::kSocketTimeout ? AnswerEnd::kFailed
                  : wait < timeouts_.idleMs         ? AnswerEnd::kDeadline
                                                    : AnswerEnd::kIdle;
            break;
        }
        const size_t received = answer.Size();
        const size_t count = static_cast<size_t>(got);
        size_t headerBytes = 0;  // the bytes of this receive before the body
        if (!headerDone) {
            // The blank line can be split between two receives. Its four bytes can have at most
            // three in the earlier ones, so a tail of three is enough to find it.
            std::string window = tail + std::string(into, count);
            const size_t blank = window.find(kBlankLine);
            headerDone = blank != std::string::npos;
            // Example: 100 bytes stored, tail "\r\n\r", and "\nabc" arrives. The blank line is
            // found at 0, bodyStart is 100 - 3 + 0 + 4 = 101, one new byte belongs to the header
            // and three to the body.
            if (headerDone) bodyStart = received - tail.size() + blank + kBlankLine.size();
            headerBytes = headerDone ? bodyStart - received : count;
            if (!headerDone && count > limit - received) {
                end = AnswerEnd::kCapped;
                break;
            }
            // The header bytes must be committed before Copy reads them. The body bytes behind
            // them stay where they are in the block.
            answer.Commit(headerBytes);
            if (headerDone) framing = FramingOf(answer.Copy(0, bodyStart));
            tail = window.substr(window.size() - std::min<size_t>(3, window.size()));
        }
        if (!headerDone) continue;
        if (framing.kind == BodyFraming::Kind::kLength && framing.length > kMaxHttpBody) {
            end = AnswerEnd::kCapped;  // announced past the cap: not worth reading
            break;
        }
        size_t bodyBytes = count - headerBytes;
        // The body bytes start exactly where the next commit will count from, so decoding them in
        // place leaves the stored body free of chunk framing.
        if (framing.kind == BodyFraming::Kind::kChunked) bodyBytes = chunks.Feed(into + headerBytes, bodyBytes);
        const size_t had = answer.Size() - bodyStart;
        // The subtraction cannot wrap, as the loop ends once `had` reaches the length. With a
        // length of 10, 7 stored and 5 arriving, 3 are committed and the body is complete. A
        // length of 0 completes here without any body byte.
        if (framing.kind == BodyFraming::Kind::kLength && framing.length - had <= bodyBytes) {
            answer.Commit(static_cast<size_t>(framing.length - had));  // bytes after the body are no part of it
            end = AnswerEnd::kComplete;
            break;
        }
        if (bodyBytes > bodyStart + kMaxHttpBody - answer.Size()) {
            end = AnswerEnd::kCapped;
            break;
        }
        answer.Commit(bodyBytes);
        // Asked only after the commit, so data that came in the same receive as the closing chunk
        // is kept.
        if (framing.kind == BodyFraming::Kind::kChunked && chunks.Verdict() != ChunkedVerdict::kCut) {
            end = chunks.Verdict() == ChunkedVerdict::kComplete ? AnswerEnd::kComplete : AnswerEnd::kMalformed;
            break;
        }
    }
    connection->Shutdown();
    connection.reset();
    if (end == AnswerEnd::kFailed) {
        LogLine(" -> The connection failed after " + std::to_string(answer.Size()) +
                " bytes of the answer; it is not used.");
        return false;
    }
    if (end == AnswerEnd::kMalformed) {
        LogLine(" -> The chunked body of the answer is malformed; it is not used.");
        return false;
    }
    // Applies only when not a single byte came; a time-out after some bytes gets the more exact
    // message further down.
    if ((end == AnswerEnd::kIdle || end == AnswerEnd::kDeadline) && answer.Size() == 0) {
        LogLine(end == AnswerEnd::kDeadline ? " -> No answer within " + Seconds(timeouts_.totalMs) + "."
                                            : " -> No answer for " + Seconds(timeouts_.idleMs) + ".");
        return false;
    }
    if (end == AnswerEnd::kCapped) {
        LogLine(" -> The answer is larger than " + MiB(kMaxHttpBody) + "; it is not used.");
        return false;
    }
    // Only the server's close ends an answer without framing; any other end cuts it short.
    const bool framed = framing.kind != BodyFraming::Kind::kUntilClose;
    // A complete body passes. A close passes only without framing: 200 of 500 announced bytes
    // followed by a close are refused.
    if (end != AnswerEnd::kComplete && (framed || end != AnswerEnd::kClosed)) {
        const std::string why = end == AnswerEnd::kClosed ? "The answer ended"
                                : end == AnswerEnd::kIdle ? "The server sent nothing for " + Seconds(timeouts_.idleMs)
                                                          : "The answer took longer than " + Seconds(timeouts_.totalMs);
        const std::string shortBy =
            framing.kind == BodyFraming::Kind::kLength
                ? " after " + std::to_string(answer.Size() - bodyStart) + " of the " + std::to_string(framing.length) +
                      " body bytes it announced"
            : framing.kind == BodyFraming::Kind::kChunked ? " before the last piece of its chunked body"
                                                          : " (" + std::to_string(answer.Size()) + " bytes arrived)";
        LogLine(" -> " + why + shortBy + "; it is not used.");
        return false;
    }

    // Without a blank line the answer has neither header block nor body.
    if (!headerDone) {
        // The server closed before a blank line came. This still counts as success, with
        // everything emptied and the bytes that did arrive discarded.
        header.clear();
        body.clear();
        responseHeaders.Clear();
        return true;
    }
    // The header must be copied first, since TakeFrom frees the blocks that hold it.
    std::string newHeader = answer.Copy(0, bodyStart);
    std::string newBody = answer.TakeFrom(bodyStart);
    SplitResponseHeaders(newHeader, responseHeaders);
    // Decodes once for each matching line. If the line is repeated, a body that no longer begins
    // with the gzip magic passes the second round unchanged.
    for (int32_t i = 0; i < responseHeaders.Count(); ++i) {
        if (!IsGzipEncodingLine(responseHeaders.GetString(i))) continue;
        std::string decoded;
        GunzipOutcome outcome = GunzipBytes(newBody, decoded);
        newBody = std::move(decoded);
        if (outcome.capped) {
            LogLine(" -> The decoded body is larger than " + MiB(kMaxHttpBody) + "; it is not used.");
            return false;
        }
        // Without framing only the gzip stream's own end tells that the answer was whole.
        if (outcome.cut && framing.kind == BodyFraming::Kind::kUntilClose) {
            LogLine(" -> The answer ended before the end of its gzip body; it is not used.");
            return false;
        }
        // A damaged body is still delivered as far as it was decoded. That includes a cut gzip
        // stream in a framed answer, where the transfer itself is known to be whole.
        if (!outcome.clean) {
            LogLine(" -> The gzip body is damaged; " + std::to_string(newBody.size()) +
                    " bytes were decoded before the damage.");
        }
    }
    header = std::move(newHeader);
    body = std::move(newBody);
    return true;
}
