// Speech through libespeak-ng in its playback mode: espeak-ng synthesizes on its own thread
// and plays through the sound server by its own audio output. Every call into the library
// is made from the engine's thread, so that none of them (a cancel waits for espeak-ng's
// threads) holds up the caller. espeak-ng is one per process: a second engine opened while
// one is open reports itself unavailable.
#include <espeak-ng/speak_lib.h>
#include <iconv.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/speech.h"

namespace platform {

namespace {

constexpr int kPauseMs = 300;
const char* const kDefaultVoice = "en";

std::mutex factoryMutex;
SpeechEngineFactory testFactory;

std::string XmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The phrases as espeak-ng's SSML, a pause between two, within the bounds of one Speak.
std::string Compose(const std::vector<std::string>& phrases) {
    std::string text;
    const size_t count = std::min(phrases.size(), SpeechEngine::kMaxPhrases);
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += "<break time=\"" + std::to_string(kPauseMs) + "ms\"/>";
        text += XmlEscaped(phrases[i]);
    }
    if (text.size() > SpeechEngine::kMaxTextBytes) {
        // Cut at a character's start, before any markup that the cut would split.
        size_t end = SpeechEngine::kMaxTextBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        const size_t open = text.rfind('<', end);
        const size_t close = text.rfind('>', end);
        if (open != std::string::npos && (close == std::string::npos || close < open)) end = open;
        const size_t amp = text.rfind('&', end);
        if (amp != std::string::npos && text.find(';', amp) >= end) end = amp;
        text.resize(end);
    }
    return text;
}

// The socket PulseAudio's clients connect to, as libpulse finds it: PULSE_SERVER (unix:
// paths only; any other server is taken as there), PULSE_RUNTIME_PATH/native, or
// XDG_RUNTIME_DIR/pulse/native. True when something listens there. Without a sound server
// espeak-ng's audio output falls back to devices that are not there and fails silently,
// writing to standard error.
bool SoundServerListens(std::string* why) {
    std::string path;
    if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
        const std::string s = server;
        if (s.compare(0, 5, "unix:") != 0) return true;
        path = s.substr(5);
    } else if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime) {
        path = std::string(runtime) + "/native";
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
        path = std::string(xdg) + "/pulse/native";
    } else {
        *why = "no sound server (no runtime folder to find it in)";
        return false;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        *why = "no sound server (its socket's path is too long)";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *why = std::string("no socket for the sound server: ") + std::strerror(errno);
        return false;
    }
    const bool listens = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    close(fd);
    if (!listens) *why = "no sound server at '" + path + "' (" + std::strerror(error) + ")";
    return listens;
}

class EspeakEngine;
std::mutex instanceMutex;
EspeakEngine* instance = nullptr;  // the engine that espeak-ng's events reach

class EspeakEngine : public SpeechEngine {
public:
    explicit EspeakEngine(SpeechCallbacks callbacks) : callbacks_(std::move(callbacks)) {
        thread_ = std::thread(&EspeakEngine::Loop, this);
    }
    ~EspeakEngine() override { Close(); }

    void SetVoice(int slot, const std::string& name) override {
        if (slot < 0 || slot >= kSlots) return;
        std::lock_guard<std::mutex> lock(mutex_);
        voiceWanted_[slot] = name;
        voiceChanged_[slot] = true;
        changed_.notify_one();
    }

    void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) override {
        Request request{id, std::clamp(slot, 0, kSlots - 1),
                        std::clamp(wordsPerMinute, kMinSpeechRate, kMaxSpeechRate), Compose(phrases)};
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        if (pending_) ended_.push_back(pending_->id);
        pending_ = std::move(request);
        changed_.notify_one();
    }

    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) ended_.push_back(pending_->id);
        pending_.reset();
        stop_ = true;
        changed_.notify_one();
    }

    void Close() override {
        std::lock_guard<std::mutex> closeLock(closeMutex_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            changed_.notify_one();
        }
        thread_.join();
    }

    // espeak-ng's event thread: a message has been played to its end.
    static int Events(short*, int, espeak_EVENT* events) {
        for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
            if (e->type != espeakEVENT_MSG_TERMINATED) continue;
            std::lock_guard<std::mutex> lock(instanceMutex);
            if (!instance) continue;
            std::lock_guard<std::mutex> engineLock(instance->mutex_);
            instance->playedUid_ = e->unique_identifier;
            instance->changed_.notify_one();
        }
        return 0;
    }

private:
    struct Request {
        uint32_t id;
        int slot;
        int rate;
        std::string ssml;
    };

    bool Initialize(std::string* why) {
        {
            std::lock_guard<std::mutex> lock(instanceMutex);
            if (instance) {
                *why = "the speech synthesizer is in use already";
                return false;
            }
            instance = this;
        }
        if (!SoundServerListens(why) ||
            espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
            if (why->empty()) *why = "no espeak-ng voice data";
            std::lock_guard<std::mutex> lock(instanceMutex);
            instance = nullptr;
            return false;
        }
        espeak_SetSynthCallback(&EspeakEngine::Events);
        if (espeak_SetVoiceByName(kDefaultVoice) != EE_OK) {
            *why = std::string("no espeak-ng voice '") + kDefaultVoice + "'";
            Terminate();
            return false;
        }
        return true;
    }

    void Terminate() {
        espeak_Terminate();
        std::lock_guard<std::mutex> lock(instanceMutex);
        instance = nullptr;
    }

    void Done(uint32_t id) {
        if (callbacks_.done) callbacks_.done(id);
    }

    void Loop() {
        std::string why;
        const bool ready = Initialize(&why);
        if (!ready && callbacks_.unavailable) callbacks_.unavailable(why);
        std::string voice[kSlots];  // empty: the default voice
        bool speaking = false;
        uint32_t current = 0;     // the id of what speaks
        unsigned currentUid = 0;  // and espeak-ng's for it
        for (;;) {
            bool closing = false, stop = false, played = false;
            std::optional<Request> next;
            std::vector<uint32_t> ended;
            std::optional<std::string> voiceChange[kSlots];
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Voices change only between utterances: espeak-ng's voice is one for all.
                auto voicesWaiting = [&] { return !speaking && (voiceChanged_[0] || voiceChanged_[1]); };
                changed_.wait(lock, [&] {
                    return closing_ || stop_ || pending_ || !ended_.empty() || voicesWaiting() ||
                           (speaking && playedUid_ == currentUid);
                });
                closing = closing_;
                stop = stop_;
                stop_ = false;
                next = std::move(pending_);
                pending_.reset();
                ended.swap(ended_);
                played = speaking && playedUid_ == currentUid;
                if (voicesWaiting() || (!speaking && next)) {
                    for (int slot = 0; slot < kSlots; ++slot) {
                        if (voiceChanged_[slot]) voiceChange[slot] = voiceWanted_[slot];
                        voiceChanged_[slot] = false;
                    }
                }
            }
            for (uint32_t id : ended) Done(id);
            if (speaking && (closing || stop || next)) {
                espeak_Cancel();
                speaking = false;
                Done(current);
            } else if (played) {
                speaking = false;
                Done(current);
            }
            if (closing) {
                if (next) Done(next->id);
                break;
            }
            if (!speaking) {
                // Voice changes that waited for the end of an utterance come now.
                std::lock_guard<std::mutex> lock(mutex_);
                for (int slot = 0; slot < kSlots; ++slot) {
                    if (!voiceChange[slot] && voiceChanged_[slot]) voiceChange[slot] = voiceWanted_[slot];
                    voiceChanged_[slot] = false;
                }
            }
            for (int slot = 0; slot < kSlots; ++slot) {
                if (!voiceChange[slot]) continue;
                const std::string& name = *voiceChange[slot];
                if (!ready || espeak_SetVoiceByName(name.c_str()) == EE_OK) {
                    voice[slot] = name;
                } else if (callbacks_.voiceRefused) {
                    callbacks_.voiceRefused(slot, name);
                }
            }
            if (!next) continue;
            if (!ready) {
                Done(next->id);
                continue;
            }
            const std::string& name = voice[next->slot].empty() ? kDefaultVoice : voice[next->slot];
            if (espeak_SetVoiceByName(name.c_str()) != EE_OK) espeak_SetVoiceByName(kDefaultVoice);
            espeak_SetParameter(espeakRATE, next->rate, 0);
            unsigned uid = 0;
            if (espeak_Synth(next->ssml.c_str(), next->ssml.size() + 1, 0, POS_CHARACTER, 0,
                             espeakCHARS_UTF8 | espeakSSML, &uid, nullptr) == EE_OK) {
                speaking = true;
                current = next->id;
                currentUid = uid;
            } else {
                Done(next->id);
            }
        }
        if (ready) Terminate();
    }

    const SpeechCallbacks callbacks_;
    std::mutex closeMutex_;
    std::thread thread_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool closing_ = false;
    bool stop_ = false;
    std::optional<Request> pending_;
    std::vector<uint32_t> ended_;  // dropped before they started; reported by the thread
    std::string voiceWanted_[kSlots];
    bool voiceChanged_[kSlots] = {};
    unsigned playedUid_ = 0;
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenSpeechEngine(SpeechCallbacks callbacks) {
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        if (testFactory) return testFactory(std::move(callbacks));
    }
    return std::make_unique<EspeakEngine>(std::move(callbacks));
}

void SetSpeechEngineFactory(SpeechEngineFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    testFactory = std::move(factory);
}

std::string Cp932ToUtf8(const std::string& cp932) {
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(cp932.size(), '?');
    std::string out;
    char* in = const_cast<char*>(cp932.data());
    size_t inLeft = cp932.size();
    char buffer[512];
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // A byte that starts no character (or a lead byte cut off at the end).
        out += '?';
        ++in;
        --inLeft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace platform
