// Speech through SAPI: an ISpVoice on the engine's own thread (COM's multithreaded
// apartment), speaking asynchronously; the thread waits for a request or the voice's end.
// Close waits a bounded time for that thread (platform/speech_thread.h).
// A system without SAPI or without an installed voice reports itself unavailable.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <sapi.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/speech.h"
#include "platform/speech_requests.h"
#include "platform/speech_thread.h"
#include "platform/system_services.h"
#include "platform/win32/text_win32.h"

namespace platform {

namespace {

constexpr int kPauseMs = 300;
constexpr int kNormalRate = 175;  // words a minute at SAPI's rate 0

template <typename T>
void Release(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

std::string HResultText(HRESULT hr) {
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

std::wstring XmlEscaped(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::wstring Compose(const std::vector<std::string>& phrases) {
    std::wstring text;
    size_t bytes = 0;
    const size_t count = std::min(phrases.size(), SpeechEngine::kMaxPhrases);
    for (size_t i = 0; i < count && bytes < SpeechEngine::kMaxTextBytes; ++i) {
        std::string phrase = phrases[i].substr(0, SpeechEngine::kMaxTextBytes - bytes);
        bytes += phrase.size();
        if (i > 0) text += L"<silence msec=\"" + std::to_wstring(kPauseMs) + L"\"/>";
        text += XmlEscaped(win32::Widen(CP_UTF8, phrase));
    }
    return text;
}

// SAPI's rate (-10 .. 10, each step about 3^(1/10) faster) for words a minute.
long SapiRate(int wordsPerMinute) {
    const double steps = 10.0 * std::log(static_cast<double>(wordsPerMinute) / kNormalRate) / std::log(3.0);
    return std::clamp(std::lround(steps), -10L, 10L);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// An espeak-ng style name: a language tag with an optional "+variant".
bool EspeakStyleName(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '+' || c == '_')) return false;
    return std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// What the engine and its thread share, with the event that wakes the thread. The thread
// holds it too: a thread that a SAPI call keeps beyond Close's bound is left behind with it.
struct SapiState : SpeechRequests<std::wstring> {
    explicit SapiState(SpeechCallbacks callbacks)
        : SpeechRequests(std::move(callbacks)), wake(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~SapiState() override {
        if (wake) CloseHandle(wake);
    }

    const HANDLE wake;  // set when a request has changed

protected:
    void Wake() override { SetEvent(wake); }
};

struct Voice {
    ISpObjectToken* token = nullptr;
    std::wstring name;
    std::wstring gender;
};

// The installed voices, with their names and genders, in the system's order.
bool ListVoices(std::vector<Voice>& voices, std::string* why) {
    ISpObjectTokenCategory* category = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_SpObjectTokenCategory, nullptr, CLSCTX_ALL, IID_ISpObjectTokenCategory,
                                  reinterpret_cast<void**>(&category));
    if (SUCCEEDED(hr)) hr = category->SetId(SPCAT_VOICES, FALSE);
    IEnumSpObjectTokens* tokens = nullptr;
    if (SUCCEEDED(hr)) hr = category->EnumTokens(nullptr, nullptr, &tokens);
    Release(category);
    if (FAILED(hr)) {
        *why = "no voice installed (" + HResultText(hr) + ")";
        return false;
    }
    ISpObjectToken* token = nullptr;
    while (tokens->Next(1, &token, nullptr) == S_OK) {
        // A token without the class of its synthesizer (as Wine's default voice) cannot speak.
        wchar_t* engine = nullptr;
        if (FAILED(token->GetStringValue(L"CLSID", &engine)) || !engine) {
            Release(token);
            continue;
        }
        CoTaskMemFree(engine);
        Voice voice;
        voice.token = token;
        ISpDataKey* attributes = nullptr;
        if (SUCCEEDED(token->OpenKey(L"Attributes", &attributes))) {
            wchar_t* value = nullptr;
            if (SUCCEEDED(attributes->GetStringValue(L"Name", &value)) && value) {
                voice.name = Lower(value);
                CoTaskMemFree(value);
            }
            value = nullptr;
            if (SUCCEEDED(attributes->GetStringValue(L"Gender", &value)) && value) {
                voice.gender = Lower(value);
                CoTaskMemFree(value);
            }
            Release(attributes);
        }
        voices.push_back(voice);
    }
    Release(tokens);
    if (voices.empty()) *why = "no voice installed";
    return !voices.empty();
}

// The voice for a name: an installed voice's name (any case), or an espeak-ng style name,
// whose variant's f or m asks for a female or male voice; -1 for none.
int FindVoice(const std::vector<Voice>& voices, const std::string& name) {
    const std::wstring wanted = Lower(win32::Widen(CP_UTF8, name));
    for (size_t i = 0; i < voices.size(); ++i)
        if (!wanted.empty() && voices[i].name == wanted) return static_cast<int>(i);
    if (!EspeakStyleName(name)) return -1;
    const size_t plus = name.find('+');
    const char variant = plus == std::string::npos || plus + 1 >= name.size() ? 0 : name[plus + 1];
    const wchar_t* gender = variant == 'f' ? L"female" : variant == 'm' ? L"male" : nullptr;
    if (gender) {
        for (size_t i = 0; i < voices.size(); ++i)
            if (voices[i].gender == gender) return static_cast<int>(i);
    }
    return 0;
}

// The engine's thread: every SAPI call is made here, and it uses nothing but `state` and
// what it makes itself.
void Loop(std::shared_ptr<SapiState> state) {
    constexpr int kSlots = SpeechEngine::kSlots;
    SapiState& s = *state;
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::string why;
    std::vector<Voice> voices;
    ISpVoice* voice = nullptr;
    bool ready = SUCCEEDED(com) && ListVoices(voices, &why);
    if (SUCCEEDED(com) && !ready && why.empty()) why = "no voice installed";
    if (!SUCCEEDED(com)) why = "COM cannot start (" + HResultText(com) + ")";
    if (ready) {
        const HRESULT hr =
            CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice, reinterpret_cast<void**>(&voice));
        if (FAILED(hr)) {
            why = "no SAPI voice object (" + HResultText(hr) + ")";
            ready = false;
        }
    }
    if (!ready) s.Tell([&why](const SpeechCallbacks& c) {
        if (c.unavailable) c.unavailable(why);
    });
    HANDLE spoken = ready ? voice->SpeakCompleteEvent() : nullptr;
    int slotVoice[kSlots] = {0, 0};
    bool speaking = false;
    uint32_t current = 0;
    for (;;) {
        HANDLE handles[2] = {s.wake, spoken};
        WaitForMultipleObjects(spoken && speaking ? 2 : 1, handles, FALSE, INFINITE);
        bool closing = false, stop = false;
        std::optional<SapiState::Request> next;
        std::vector<uint32_t> dropped;
        std::optional<std::string> voiceChange[kSlots];
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            closing = s.closing;
            stop = s.stop;
            s.stop = false;
            next = std::move(s.pending);
            s.pending.reset();
            dropped.swap(s.dropped);
            for (int slot = 0; slot < kSlots; ++slot) {
                if (s.voiceChanged[slot]) voiceChange[slot] = s.voiceWanted[slot];
                s.voiceChanged[slot] = false;
            }
        }
        for (uint32_t id : dropped) s.Done(id);
        bool played = false;
        if (speaking) {
            SPVOICESTATUS status{};
            played = SUCCEEDED(voice->GetStatus(&status, nullptr)) && (status.dwRunningState & SPRS_DONE);
        }
        if (speaking && (closing || stop || next)) {
            voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
            speaking = false;
            s.Done(current);
        } else if (speaking && played) {
            speaking = false;
            s.Done(current);
        }
        if (closing) {
            if (next) s.Done(next->id);
            break;
        }
        for (int slot = 0; slot < kSlots; ++slot) {
            if (!voiceChange[slot] || !ready) continue;
            const std::string& name = *voiceChange[slot];
            const int found = FindVoice(voices, name);
            if (found >= 0) {
                slotVoice[slot] = found;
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
        voice->SetVoice(voices[slotVoice[next->slot]].token);
        voice->SetRate(SapiRate(next->rate));
        const HRESULT hr = voice->Speak(next->text.c_str(), SPF_ASYNC | SPF_PURGEBEFORESPEAK | SPF_IS_XML, nullptr);
        if (SUCCEEDED(hr)) {
            speaking = true;
            current = next->id;
            continue;
        }
        s.Done(next->id);
        // A voice that cannot speak at all: told once, silent from then on.
        ready = false;
        const std::string reason = "the voice cannot speak (" + HResultText(hr) + ")";
        s.Tell([&reason](const SpeechCallbacks& c) {
            if (c.unavailable) c.unavailable(reason);
        });
    }
    for (Voice& v : voices) Release(v.token);
    Release(voice);
    if (SUCCEEDED(com)) CoUninitialize();
}

class SapiEngine : public SpeechEngine {
public:
    explicit SapiEngine(SpeechCallbacks callbacks)
        : state_(std::make_shared<SapiState>(std::move(callbacks))), thread_([state = state_] { Loop(state); }) {}
    ~SapiEngine() override { Close(); }

    void SetVoice(int slot, const std::string& name) override { state_->SetVoice(slot, name); }
    void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) override {
        state_->Speak(id, slot, wordsPerMinute, Compose(phrases));
    }
    void Stop() override { state_->Stop(); }
    // A SAPI call that hangs inside the system keeps the thread beyond the bound.
    void Close() override { state_->Close(thread_); }

private:
    const std::shared_ptr<SapiState> state_;
    SpeechThread thread_;
};

class SapiEngines : public SpeechEngineFactory {
public:
    std::unique_ptr<SpeechEngine> Open(SpeechCallbacks callbacks) override {
        return std::make_unique<SapiEngine>(std::move(callbacks));
    }
};

}  // namespace

SpeechEngineFactory& system_calls::SpeechEngines() {
    static SapiEngines* engines = new SapiEngines;  // lives past static destructors
    return *engines;
}

}  // namespace platform
