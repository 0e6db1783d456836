/*
 * Speaks the characters' parts one at a time through an engine that works on its own thread.
 * OnScriptStarted queues a part in waiting_, StartNext moves it to current_ and hands it to the
 * engine, and the engine's done report leads back to StartNext. Reports are posted to the main
 * thread, so the queue and voice state are changed there without a lock.
 */
#include "speech/speech.h"

#include <algorithm>
#include <iterator>

#include "base/log.h"
#include "platform/speech.h"
#include "speech/script_text.h"

Speech* speech = nullptr;

Speech::Speech(std::function<SpeechSettings()> settings, std::function<void(std::function<void()>)> post)
    : settings_(std::move(settings)), post_(std::move(post)), self_(std::make_shared<Speech*>(this)) {}

Speech::~Speech() { Close(); }

// The shared pointer is nulled before the engine closes, so reports already posted, or posted
// while it closes, find nothing to act on. The closed flag keeps EnsureEngine from opening
// another. A second call, such as the destructor's, finds nothing left to end.
void Speech::Close() {
    closed_ = true;
    *self_ = nullptr;
    waiting_.clear();
    current_.reset();
    if (engine_) engine_->Close();
    engine_.reset();
}

bool Speech::EnsureEngine() {
    if (closed_ || unavailable_) return false;
    if (engine_) return true;
    // The reports come on the engine's thread and are handled on the main thread, as long
    // as this Speech is open.
    std::weak_ptr<Speech*> self = self_;
    auto onMain = [this, self](std::function<void(Speech&)> report) {
        post_([self, report] {
            if (auto alive = self.lock(); alive && *alive) report(**alive);
        });
    };
    platform::SpeechCallbacks callbacks;
    callbacks.done = [onMain](uint32_t id) { onMain([id](Speech& s) { s.Done(id); }); };
    callbacks.voiceRefused = [onMain](int slot, const std::string& name) {
        onMain([slot, name](Speech& s) { s.VoiceRefused(slot, name); });
    };
    callbacks.unavailable = [onMain](const std::string& reason) {
        onMain([reason](Speech& s) { s.Unavailable(reason); });
    };
    engine_ = platform::OpenSpeechEngine(std::move(callbacks));
    // A new engine starts with its default voices.
    for (int c = 0; c < 2; ++c) {
        // With no name on record, StartNext sends the configured voice again before the first
        // part.
        sentVoice_[c].reset();
        voice_[c].clear();
        givenVoices_[c].clear();
    }
    return true;
}

void Speech::OnScriptStarted(int character, const std::string& script) {
    if (character < 0 || character > 1 || !settings_().on) return;
    std::vector<std::string> phrases = SpokenPhrases(CharacterLines(script, character));
    if (phrases.empty() || !EnsureEngine()) return;
    // A newer script replaces this character's waiting part. A part already being spoken is left
    // alone here; OnScriptStopped is what cuts it off.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [character](const Part& part) { return part.character == character; }),
                   waiting_.end());
    waiting_.push_back({character, std::move(phrases)});
    if (!current_) StartNext();
}

void Speech::OnScriptStopped(int character) {
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [character](const Part& part) { return part.character == character; }),
                   waiting_.end());
    if (current_ && current_->character == character) {
        // Its done report is of no interest any more.
        current_.reset();
        if (engine_) engine_->Stop();
    }
}

void Speech::Silence() {
    waiting_.clear();
    if (current_ && engine_) engine_->Stop();
    current_.reset();
}

// Unavailable leaves the failed engine in place and only sets the flag, so it is closed here and
// EnsureEngine opens a new one at the next script. An engine that works is kept.
void Speech::Retry() {
    if (!unavailable_) return;
    unavailable_ = false;
    if (engine_) engine_->Close();
    engine_.reset();
}

std::optional<int> Speech::Waiting() const {
    if (waiting_.empty()) return std::nullopt;
    return waiting_.front().character;
}

int32_t Speech::BoundedRate(int32_t wordsPerMinute) {
    const int32_t bounded = std::clamp<int32_t>(wordsPerMinute, platform::kMinSpeechRate, platform::kMaxSpeechRate);
    if (bounded != wordsPerMinute && wordsPerMinute != toldRate_) {
        LogLine(" -> Speech: sv_speechrate " + std::to_string(wordsPerMinute) + " is not within " +
                std::to_string(platform::kMinSpeechRate) + ".." + std::to_string(platform::kMaxSpeechRate) +
                " words a minute; speaking at " + std::to_string(bounded) + ".");
    }
    // Remembering the value logs a bad rate once, not at every part. A rate within bounds clears
    // it, so the sequence bad, bad, good, bad logs the first and the last.
    toldRate_ = bounded != wordsPerMinute ? wordsPerMinute : 0;
    return bounded;
}

void Speech::StartNext() {
    if (current_ || waiting_.empty() || !engine_) return;
    const SpeechSettings settings = settings_();
    if (!settings.on) {
        waiting_.clear();
        return;
    }
    Part part = std::move(waiting_.front());
    waiting_.pop_front();
    const int c = part.character;
    // An unset optional differs from every string, so even an empty name is sent to a new engine.
    if (sentVoice_[c] != settings.voice[c]) {
        sentVoice_[c] = settings.voice[c];
        // Taken unless the engine refuses it (VoiceRefused).
        std::deque<GivenVoice>& given = givenVoices_[c];
        if (given.size() == kMaxGivenVoices) given.pop_front();
        // Must come before voice_ is overwritten, since the entry records the voice to fall back
        // to.
        given.push_back({settings.voice[c], voice_[c]});
        voice_[c] = settings.voice[c];
        engine_->SetVoice(c, settings.voice[c]);
    }
    // The fresh id lets Done tell this part's report from a late one for a part that was stopped.
    current_ = Current{++lastId_, c};
    engine_->Speak(current_->id, c, BoundedRate(settings.wordsPerMinute), part.phrases);
}

void Speech::Done(uint32_t id) {
    if (!current_ || current_->id != id) return;
    current_.reset();
    StartNext();
}

// Example: from the default voice, A and then B are given, so A's entry has an empty before and
// B's has A. If A is refused, B's before becomes empty and voice_ stays B. If B is then refused
// too, voice_ returns to the default.
void Speech::VoiceRefused(int character, const std::string& name) {
    if (character < 0 || character > 1) return;
    // The engine answers in the order the voices were given, and may have been given others
    // since: the slot keeps the voice it had when this one was given, and speaks with it
    // unless a later voice is still to be answered.
    std::deque<GivenVoice>& given = givenVoices_[character];
    const auto refused =
        std::find_if(given.begin(), given.end(), [&name](const GivenVoice& g) { return g.name == name; });
    // Stands when the entry was already dropped by the kMaxGivenVoices limit; the refusal is then
    // only logged.
    std::string keeps = voice_[character];
    if (refused != given.end()) {
        keeps = refused->before;
        const auto later = std::next(refused);
        if (later == given.end()) {
            voice_[character] = keeps;
        } else if (later->before == name) {
            later->before = keeps;
        }
        // Entries older than the refused one go too: answers come in order, so those voices were
        // not refused.
        given.erase(given.begin(), later);
    }
    const std::string kept = keeps.empty() ? "the default voice" : "'" + keeps + "'";
    LogLine(" -> Speech: there is no voice '" + name + "'; " + CharacterName(character) + " keeps " + kept + ".");
}

void Speech::Unavailable(const std::string& reason) {
    if (unavailable_) return;
    unavailable_ = true;
    waiting_.clear();
    current_.reset();
    LogLine(" -> Speech: cannot speak aloud: " + reason + ".");
}
