// Speech through SAPI: an ISpVoice on the engine's own thread (COM's multithreaded
// apartment), speaking asynchronously; the thread waits for a request or the voice's end.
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
#include <mutex>
#include <optional>
#include <thread>

#include "platform/speech.h"
#include "platform/win32/text_win32.h"

namespace platform {

namespace {

constexpr int kPauseMs = 300;
constexpr int kNormalRate = 175;  // words a minute at SAPI's rate 0

std::mutex factoryMutex;
SpeechEngineFactory testFactory;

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

class SapiEngine : public SpeechEngine {
public:
    explicit SapiEngine(SpeechCallbacks callbacks) : callbacks_(std::move(callbacks)) {
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        thread_ = std::thread(&SapiEngine::Loop, this);
    }
    ~SapiEngine() override {
        Close();
        if (wake_) CloseHandle(wake_);
    }

    void SetVoice(int slot, const std::string& name) override {
        if (slot < 0 || slot >= kSlots) return;
        std::lock_guard<std::mutex> lock(mutex_);
        voiceWanted_[slot] = name;
        voiceChanged_[slot] = true;
        SetEvent(wake_);
    }

    void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) override {
        Request request{id, std::clamp(slot, 0, kSlots - 1),
                        std::clamp(wordsPerMinute, kMinSpeechRate, kMaxSpeechRate), Compose(phrases)};
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        if (pending_) ended_.push_back(pending_->id);
        pending_ = std::move(request);
        SetEvent(wake_);
    }

    void Stop() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) ended_.push_back(pending_->id);
        pending_.reset();
        stop_ = true;
        SetEvent(wake_);
    }

    void Close() override {
        std::lock_guard<std::mutex> closeLock(closeMutex_);
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closing_ = true;
            SetEvent(wake_);
        }
        thread_.join();
    }

private:
    struct Request {
        uint32_t id;
        int slot;
        int rate;
        std::wstring xml;
    };

    void Done(uint32_t id) {
        if (callbacks_.done) callbacks_.done(id);
    }

    // The installed voices, with their names and genders, in the system's order.
    bool ListVoices(std::string* why) {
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
            voices_.push_back(voice);
        }
        Release(tokens);
        if (voices_.empty()) *why = "no voice installed";
        return !voices_.empty();
    }

    // The voice for a name: an installed voice's name (any case), or an espeak-ng style
    // name, whose variant's f or m asks for a female or male voice; -1 for none.
    int FindVoice(const std::string& name) const {
        const std::wstring wanted = Lower(win32::Widen(CP_UTF8, name));
        for (size_t i = 0; i < voices_.size(); ++i)
            if (!wanted.empty() && voices_[i].name == wanted) return static_cast<int>(i);
        if (!EspeakStyleName(name)) return -1;
        const size_t plus = name.find('+');
        const char variant = plus == std::string::npos || plus + 1 >= name.size() ? 0 : name[plus + 1];
        const wchar_t* gender = variant == 'f' ? L"female" : variant == 'm' ? L"male" : nullptr;
        if (gender) {
            for (size_t i = 0; i < voices_.size(); ++i)
                if (voices_[i].gender == gender) return static_cast<int>(i);
        }
        return 0;
    }

    void Loop() {
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        std::string why;
        ISpVoice* voice = nullptr;
        bool ready = SUCCEEDED(com) && ListVoices(&why);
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
        if (!ready && callbacks_.unavailable) callbacks_.unavailable(why);
        HANDLE spoken = ready ? voice->SpeakCompleteEvent() : nullptr;
        int slotVoice[kSlots] = {0, 0};
        bool speaking = false;
        uint32_t current = 0;
        for (;;) {
            HANDLE handles[2] = {wake_, spoken};
            WaitForMultipleObjects(spoken && speaking ? 2 : 1, handles, FALSE, INFINITE);
            bool closing = false, stop = false;
            std::optional<Request> next;
            std::vector<uint32_t> ended;
            std::optional<std::string> voiceChange[kSlots];
            {
                std::lock_guard<std::mutex> lock(mutex_);
                closing = closing_;
                stop = stop_;
                stop_ = false;
                next = std::move(pending_);
                pending_.reset();
                ended.swap(ended_);
                for (int slot = 0; slot < kSlots; ++slot) {
                    if (voiceChanged_[slot]) voiceChange[slot] = voiceWanted_[slot];
                    voiceChanged_[slot] = false;
                }
            }
            for (uint32_t id : ended) Done(id);
            bool played = false;
            if (speaking) {
                SPVOICESTATUS status{};
                played = SUCCEEDED(voice->GetStatus(&status, nullptr)) && (status.dwRunningState & SPRS_DONE);
            }
            if (speaking && (closing || stop || next)) {
                voice->Speak(nullptr, SPF_PURGEBEFORESPEAK, nullptr);
                speaking = false;
                Done(current);
            } else if (speaking && played) {
                speaking = false;
                Done(current);
            }
            if (closing) {
                if (next) Done(next->id);
                break;
            }
            for (int slot = 0; slot < kSlots; ++slot) {
                if (!voiceChange[slot] || !ready) continue;
                const int found = FindVoice(*voiceChange[slot]);
                if (found >= 0) {
                    slotVoice[slot] = found;
                } else if (callbacks_.voiceRefused) {
                    callbacks_.voiceRefused(slot, *voiceChange[slot]);
                }
            }
            if (!next) continue;
            if (!ready) {
                Done(next->id);
                continue;
            }
            voice->SetVoice(voices_[slotVoice[next->slot]].token);
            voice->SetRate(SapiRate(next->rate));
            const HRESULT hr = voice->Speak(next->xml.c_str(), SPF_ASYNC | SPF_PURGEBEFORESPEAK | SPF_IS_XML, nullptr);
            if (SUCCEEDED(hr)) {
                speaking = true;
                current = next->id;
                continue;
            }
            Done(next->id);
            // A voice that cannot speak at all: told once, silent from then on.
            ready = false;
            if (callbacks_.unavailable) callbacks_.unavailable("the voice cannot speak (" + HResultText(hr) + ")");
        }
        for (Voice& v : voices_) Release(v.token);
        voices_.clear();
        Release(voice);
        if (SUCCEEDED(com)) CoUninitialize();
    }

    struct Voice {
        ISpObjectToken* token = nullptr;
        std::wstring name;
        std::wstring gender;
    };

    const SpeechCallbacks callbacks_;
    std::vector<Voice> voices_;  // the engine's thread only
    HANDLE wake_ = nullptr;
    std::mutex closeMutex_;
    std::thread thread_;

    std::mutex mutex_;
    bool closing_ = false;
    bool stop_ = false;
    std::optional<Request> pending_;
    std::vector<uint32_t> ended_;
    std::string voiceWanted_[kSlots];
    bool voiceChanged_[kSlots] = {};
};

}  // namespace

std::unique_ptr<SpeechEngine> OpenSpeechEngine(SpeechCallbacks callbacks) {
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        if (testFactory) return testFactory(std::move(callbacks));
    }
    return std::make_unique<SapiEngine>(std::move(callbacks));
}

void SetSpeechEngineFactory(SpeechEngineFactory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex);
    testFactory = std::move(factory);
}

std::string Cp932ToUtf8(const std::string& cp932) {
    // Character by character, so that what code page 932 does not define becomes '?' here as
    // it does on Linux, rather than the system's best fit.
    std::string out;
    for (size_t i = 0; i < cp932.size();) {
        const unsigned char c = static_cast<unsigned char>(cp932[i]);
        const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
        const size_t size = lead && i + 1 < cp932.size() ? 2 : 1;
        wchar_t wide[2];
        const int n = (c < 0x80 || (c >= 0xA1 && c <= 0xDF) || size == 2)
                          ? MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data() + i, static_cast<int>(size),
                                                wide, 2)
                          : 0;
        if (n > 0) {
            out += win32::Narrow(CP_UTF8, std::wstring(wide, static_cast<size_t>(n)));
        } else {
            out += '?';
        }
        i += n > 0 ? size : 1;
    }
    return out;
}

}  // namespace platform
