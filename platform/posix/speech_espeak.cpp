// Speech through libespeak-ng in its playback mode: espeak-ng synthesizes on its own thread
// and plays through the sound server by its own audio output. Every call into the library
// is made from the engine's thread, so that none of them (a cancel waits for espeak-ng's
// threads) holds up the caller. espeak-ng is one per process: a second engine opened while
// one is open reports itself unavailable. Close waits a bounded time for that thread
// (platform/speech_thread.h).
#include <espeak-ng/speak_lib.h>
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

#include "platform/speech.h"
#include "platform/speech_requests.h"
#include "platform/speech_thread.h"
#include "platform/system_services.h"

namespace platform {

namespace {

constexpr int kPauseMs = 300;
const char* const kDefaultVoice = "en";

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
    // Without waiting: a server too busy to take the connection at once is there all the same.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *why = std::string("no socket for the sound server: ") + std::strerror(errno);
        return false;
    }
    const bool listens =
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 || errno == EAGAIN;
    const int error = errno;
    close(fd);
    if (!listens) *why = "no sound server at '" + path + "' (" + std::strerror(error) + ")";
    return listens;
}

// What the engine and its thread share, with espeak-ng's end of a message. The thread holds
// it too: a thread that a hung sound server keeps inside espeak-ng beyond Close's bound is
// left behind with it.
struct EngineState : SpeechRequests<std::string> {
    using SpeechRequests::SpeechRequests;

    std::condition_variable changed;
    unsigned playedUid = 0;  // guarded by mutex

protected:
    void Wake() override { changed.notify_all(); }
};

// The engine that espeak-ng's events reach. Both live past static destructors: a thread left
// behind by Close, and espeak-ng's own, can still use them while the process ends.
std::mutex& instanceMutex = *new std::mutex;
std::shared_ptr<EngineState>& instance = *new std::shared_ptr<EngineState>;

// espeak-ng's event thread: a message has been played to its end.
int Events(short*, int, espeak_EVENT* events) {
    for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
        if (e->type != espeakEVENT_MSG_TERMINATED) continue;
        std::shared_ptr<EngineState> state;
        {
            std::lock_guard<std::mutex> lock(instanceMutex);
            state = instance;
        }
        if (!state) continue;
        std::lock_guard<std::mutex> lock(state->mutex);
        state->playedUid = e->unique_identifier;
        state->changed.notify_one();
    }
    return 0;
}

bool Initialize(const std::shared_ptr<EngineState>& state, std::string* why) {
    {
        std::lock_guard<std::mutex> lock(instanceMutex);
        if (instance) {
            *why = "the speech synthesizer is in use already";
            return false;
        }
        instance = state;
    }
    auto release = [] {
        std::lock_guard<std::mutex> lock(instanceMutex);
        instance.reset();
    };
    if (!SoundServerListens(why)) {
        release();
        return false;
    }
    if (espeak_Initialize(AUDIO_OUTPUT_PLAYBACK, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
        *why = "no espeak-ng voice data";
        release();
        return false;
    }
    espeak_SetSynthCallback(&Events);
    if (espeak_SetVoiceByName(kDefaultVoice) != EE_OK) {
        *why = std::string("no espeak-ng voice '") + kDefaultVoice + "'";
        espeak_Terminate();
        release();
        return false;
    }
    return true;
}

void Terminate() {
    espeak_Terminate();
    std::lock_guard<std::mutex> lock(instanceMutex);
    instance.reset();
}

// The engine's thread: every call into espeak-ng is made here.
void Loop(std::shared_ptr<EngineState> state) {
    constexpr int kSlots = SpeechEngine::kSlots;
    EngineState& s = *state;
    std::string why;
    const bool ready = Initialize(state, &why);
    if (!ready) s.Tell([&why](const SpeechCallbacks& c) {
        if (c.unavailable) c.unavailable(why);
    });
    std::string voice[kSlots];  // empty: the default voice
    bool speaking = false;
    uint32_t current = 0;     // the id of what speaks
    unsigned currentUid = 0;  // and espeak-ng's for it
    for (;;) {
        bool closing = false, stop = false, played = false;
        std::optional<EngineState::Request> next;
        std::vector<uint32_t> dropped;
        std::optional<std::string> voiceChange[kSlots];
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            // Voices change only between utterances: espeak-ng's voice is one for all.
            auto voicesWaiting = [&] { return !speaking && (s.voiceChanged[0] || s.voiceChanged[1]); };
            s.changed.wait(lock, [&] {
                return s.closing || s.stop || s.pending || !s.dropped.empty() || voicesWaiting() ||
                       (speaking && s.playedUid == currentUid);
            });
            closing = s.closing;
            stop = s.stop;
            s.stop = false;
            next = std::move(s.pending);
            s.pending.reset();
            dropped.swap(s.dropped);
            played = speaking && s.playedUid == currentUid;
        }
        for (uint32_t id : dropped) s.Done(id);
        if (speaking && (closing || stop || next)) {
            espeak_Cancel();
            speaking = false;
            s.Done(current);
        } else if (played) {
            speaking = false;
            s.Done(current);
        }
        if (closing) {
            if (next) s.Done(next->id);
            break;
        }
        if (!speaking) {
            std::lock_guard<std::mutex> lock(s.mutex);
            for (int slot = 0; slot < kSlots; ++slot) {
                if (s.voiceChanged[slot]) voiceChange[slot] = s.voiceWanted[slot];
                s.voiceChanged[slot] = false;
            }
        }
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!voiceChange[slot]) continue;
            const std::string& name = *voiceChange[slot];
            if (!ready || espeak_SetVoiceByName(name.c_str()) == EE_OK) {
                voice[slot] = name;
            } else {
                s.Tell([slot, &name](const SpeechCallbacks& c) {
                    if (c.voiceRefused) c.voiceRefused(slot, name);
                });
            }
        }
        if (!next) continue;
        if (!ready) {
            s.Done(next->id);
            continue;
        }
        const std::string& name = voice[next->slot].empty() ? kDefaultVoice : voice[next->slot];
        if (espeak_SetVoiceByName(name.c_str()) != EE_OK) espeak_SetVoiceByName(kDefaultVoice);
        espeak_SetParameter(espeakRATE, next->rate, 0);
        unsigned uid = 0;
        if (espeak_Synth(next->text.c_str(), next->text.size() + 1, 0, POS_CHARACTER, 0,
                         espeakCHARS_UTF8 | espeakSSML, &uid, nullptr) == EE_OK) {
            speaking = true;
            current = next->id;
            currentUid = uid;
        } else {
            s.Done(next->id);
        }
    }
    if (ready) Terminate();
}

class EspeakEngine : public SpeechEngine {
public:
    explicit EspeakEngine(SpeechCallbacks callbacks)
        : state_(std::make_shared<EngineState>(std::move(callbacks))), thread_([state = state_] { Loop(state); }) {}
    ~EspeakEngine() override { Close(); }

    void SetVoice(int slot, const std::string& name) override { state_->SetVoice(slot, name); }
    void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) override {
        state_->Speak(id, slot, wordsPerMinute, Compose(phrases));
    }
    void Stop() override { state_->Stop(); }
    // A sound server that hangs keeps espeak-ng, and the thread with it, beyond the bound.
    void Close() override { state_->Close(thread_); }

private:
    const std::shared_ptr<EngineState> state_;
    SpeechThread thread_;
};

class EspeakEngines : public SpeechEngineFactory {
public:
    std::unique_ptr<SpeechEngine> Open(SpeechCallbacks callbacks) override {
        return std::make_unique<EspeakEngine>(std::move(callbacks));
    }
};

}  // namespace

SpeechEngineFactory& system_calls::SpeechEngines() {
    static EspeakEngines* engines = new EspeakEngines;  // lives past static destructors
    return *engines;
}

}  // namespace platform
