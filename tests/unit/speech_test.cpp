// Speaking aloud and the transcript: what each character's part of a script is, and the
// speech's order, stops, voices and failures against an engine that records its calls.
#include "speech/speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.h"
#include "platform/services.h"
#include "platform/speech.h"
#include "platform/speech_thread.h"
#include "speech/script_text.h"
#include "speech/transcript.h"

namespace {

using Lines = std::vector<std::string>;

// A case gives one script and what CharacterLines must keep of it for characters 0 and 1.
// TranscriptText joins a character's phrases with one space and leaves the bytes in code page 932,
// while SpokenPhrases keeps the phrases apart and hands them over as UTF-8.
TEST(ScriptTextTest, EachCharactersPartAsItsBalloonShowsIt) {
    struct Case {
        const char* what;
        std::string script;
        std::string tavi;  // the transcript's text of character 0
        std::string kit;   // and of character 1
        Lines spokenByTavi;
    };
    // A speaker change does not end a phrase, but <n> and <clear> do. In "<c,-1>Both<n><c,1>Kit"
    // the first text goes to both characters, <n> ends that phrase, and "Kit" goes to character 1
    // alone, so the results are "Both" and "Both Kit".
    const Case cases[] = {
        {"plain text is Tavi's", "Hello there.", "Hello there.", "", {"Hello there."}},
        {"escapes are left out, <n> parts phrases",
         "<t,smile>Hello there!<w,400><n>Nice to see you.<e,joy>", "Hello there! Nice to see you.", "",
         {"Hello there!", "Nice to see you."}},
        {"<c> switches the speaker", "Me.<c,1>You.<c,0> Me again.", "Me. Me again.", "You.", {"Me. Me again."}},
        {"<c,-1> speaks for both", "<c,-1>Both<n><c,1>Kit", "Both", "Both Kit", {"Both"}},
        {"a speaker out of range is Tavi", "<c,7>Seven<c,-2>Minus", "SevenMinus", "", {"SevenMinus"}},
        {"quotes in an escape are the tokeniser's", "<c,'1'>Quoted", "", "Quoted", {}},
        {"<clear> starts a new phrase", "One<clear>Two", "One Two", "", {"One", "Two"}},
        {"blank phrases are none", "<n> <n>\t<n>Last ", "Last", "", {"Last"}},
        {"an escape without '>' runs to the end", "Said<w,100", "Said", "", {"Said"}},
        {"the script ends at its NUL", std::string("Before\0After", 12), "Before", "", {"Before"}},
        {"code page 932 becomes UTF-8", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd", "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd",
         "", {"\xe3\x81\x93\xe3\x82\x93\xe3\x81\xab\xe3\x81\xa1\xe3\x81\xaf"}},
        {"a trail byte that reads as '\\' stays with its lead", "\x95\x5c<n>x", "\x95\x5c x", "", {"\xe8\xa1\xa8", "x"}},
        {"a lead byte cut off at the end becomes '?'", "ok\x82", "ok\x82", "", {"ok?"}},
        {"a byte that starts no character becomes '?'", "a\x80z", "a\x80z", "", {"a?z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TranscriptText(CharacterLines(c.script, 0)), c.tavi);
        EXPECT_EQ(TranscriptText(CharacterLines(c.script, 1)), c.kit);
        // Bytes that cannot be converted show the difference between the two outputs: for "ok\x82"
        // the transcript keeps the lone lead byte, while the spoken phrase becomes "ok?".
        EXPECT_EQ(SpokenPhrases(CharacterLines(c.script, 0)), c.spokenByTavi);
    }
}

// The transcript hands finished lines to its callback. It is fed the player's events by hand here,
// and only the shown event may produce a line.
TEST(TranscriptTest, OneLinePerCharacterNamedWhenShownInFull) {
    Lines written;
    Transcript transcript([&](const std::string& line) { written.push_back(line); });
    // Tavi's part is split by <n> and must come out as "Hi there." on one line. The closing
    // <c,0><n> adds an empty phrase, which must not leave a trailing space.
    const std::string script = "Hi<n>there.<c,1>Hello.<c,0><n>";
    transcript.OnScriptStarted(0, script);
    transcript.OnScriptStopped(0);
    EXPECT_EQ(written, Lines{}) << "nothing before the script is shown in full";
    transcript.OnScriptShown(0, script);
    transcript.OnScriptShown(1, script);
    // Kit's part of this script is a single blank, so no line with a bare name may be written.
    transcript.OnScriptShown(1, "<c,1> ");
    EXPECT_EQ(written, (Lines{"Tavi: Hi there.", "Kit: Hello."}));
}

// Records the calls; knows a few voices.
class FakeEngine : public platform::SpeechEngine {
public:
    // The call list belongs to the fixture and is shared by the engines a test opens, so a close
    // of one engine and the first voice of the next appear in the order they happened.
    FakeEngine(Lines& calls, platform::SpeechCallbacks callbacks) : calls_(calls), callbacks(std::move(callbacks)) {}
    // The refusal is reported from inside the call, after the call is recorded. Speech posts its
    // handling to the main thread, so a test sees the effect only after RunPosted.
    void SetVoice(int slot, const std::string& name) override {
        calls_.push_back("voice " + std::to_string(slot) + " " + name);
        if (!voices.count(name)) callbacks.voiceRefused(slot, name);
    }
    // The id is kept out of the recorded text, so expectations do not depend on how ids are
    // numbered. It is stored in lastId, which a test needs to report the end of this speech.
    void Speak(uint32_t id, int slot, int wordsPerMinute, const std::vector<std::string>& phrases) override {
        std::string call = "speak " + std::to_string(slot) + " " + std::to_string(wordsPerMinute);
        for (const std::string& phrase : phrases) call += " [" + phrase + "]";
        calls_.push_back(call);
        lastId = id;
    }
    void Stop() override { calls_.push_back("stop"); }
    void Close() override { calls_.push_back("close"); }

    Lines& calls_;
    platform::SpeechCallbacks callbacks;
    // A name outside this set is refused. "en+m3" and "en+f3" are the voices the fixture's
    // settings start with.
    std::set<std::string> voices{"en", "en+m3", "en+f3", "ja"};
    uint32_t lastId = 0;
};

// Opens fake engines; knows the last one.
class FakeEngines : public platform::SpeechEngineFactory {
public:
    explicit FakeEngines(Lines& calls) : calls_(calls) {}
    // Ownership goes to the caller. The raw pointer in last is good only while the caller keeps
    // that engine, and it moves on to the new engine at the next Open.
    std::unique_ptr<platform::SpeechEngine> Open(platform::SpeechCallbacks callbacks) override {
        ++opened;
        auto engine = std::make_unique<FakeEngine>(calls_, std::move(callbacks));
        last = engine.get();
        return engine;
    }
    Lines& calls_;
    FakeEngine* last = nullptr;
    int opened = 0;
};

class SpeechTest : public AppFixture {
protected:
    // The factory is put in place before any Speech exists, because Speech gets its engines
    // through the service table. The base fixture is set up first and taken down last.
    void SetUp() override {
        AppFixture::SetUp();
        enginesInUse_.emplace(&platform::ServiceTable::speech, &engines_);
        settings.on = true;
        settings.voice[0] = "en+m3";
        settings.voice[1] = "en+f3";
    }
    void TearDown() override {
        // Speech goes first, while the engine factory and the call list it uses are still in
        // place. The override is then undone before the base fixture is taken down.
        subject.reset();
        enginesInUse_.reset();
        AppFixture::TearDown();
    }

    // Speech is built at first use, so a test can change the settings before that, and
    // subject.reset() followed by Subject() starts over with a fresh one. Settings are read
    // through a function, so later changes reach the same object.
    Speech& Subject() {
        if (!subject)
            subject = std::make_unique<Speech>([this] { return settings; },
                                               [this](std::function<void()> task) { posted.push_back(task); });
        return *subject;
    }
    // Runs what the engine's reports posted to the main thread.
    void RunPosted() {
        // The size is read again on each pass, so a task posted by a running task is run too. A
        // range-based loop would be broken by the vector growing under it.
        for (size_t i = 0; i < posted.size(); ++i) posted[i]();
        posted.clear();
    }
    // Ends the current speech as an engine would: the report alone changes nothing until the
    // posted task has run. An engine must have been opened before, or the pointer is null.
    void Finish() {
        engine->callbacks.done(engine->lastId);
        RunPosted();
    }
    // Leaves the list empty, so the next expectation covers just the calls made since this one.
    Lines TakeCalls() { return std::exchange(calls, {}); }

    SpeechSettings settings;
    Lines calls;
    FakeEngines engines_{calls};
    // A reference to the factory's pointer, not a copy, so the name follows each newly opened
    // engine.
    FakeEngine*& engine = engines_.last;
    int& opened = engines_.opened;
    std::vector<std::function<void()>> posted;
    std::unique_ptr<Speech> subject;
    // Optional, so that the override can begin after the base fixture's SetUp and end before its
    // TearDown, rather than last as long as the fixture object.
    std::optional<platform::ServiceOverride<platform::SpeechEngineFactory*>> enginesInUse_;
};

// With speech off, a start must not even open an engine, and a stop with nothing started must be
// harmless.
TEST_F(SpeechTest, OffSaysNothingAndOpensNoEngine) {
    settings.on = false;
    Subject().OnScriptStarted(0, "Hello");
    Subject().OnScriptStopped(0);
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(calls, Lines{});
}

TEST_F(SpeechTest, TheCharactersSpeakOneAfterTheOtherInTheirVoices) {
    const std::string script = "Hi.<n>Nice day.<c,1>Hello!";
    Subject().OnScriptStarted(0, script);
    // The voice is set before the first speech of a slot. The 175 is the rate in effect when a
    // test sets none.
    EXPECT_EQ(TakeCalls(), (Lines{"voice 0 en+m3", "speak 0 175 [Hi.] [Nice day.]"}));
    Subject().OnScriptStarted(1, script);
    EXPECT_EQ(TakeCalls(), Lines{}) << "Kit waits while Tavi speaks";
    EXPECT_EQ(Subject().Waiting(), 1);
    Finish();
    EXPECT_EQ(TakeCalls(), (Lines{"voice 1 en+f3", "speak 1 175 [Hello!]"}));
    Finish();
    // With nothing waiting, the end of Kit's speech leaves Speech idle, and the engine stays open
    // for the next script.
    EXPECT_FALSE(Subject().Speaking());
    // The voices are given once; the rate is read each time.
    settings.wordsPerMinute = 300;
    Subject().OnScriptStarted(0, "Again");
    // No voice call comes before this speech, since slot 0 still has the voice it was given. The
    // changed rate travels with the speak call itself.
    EXPECT_EQ(TakeCalls(), (Lines{"speak 0 300 [Again]"}));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(log_, Lines{});
}

TEST_F(SpeechTest, ANewScriptOrBreakStopsAtOnce) {
    const std::string script = "Long words.<c,1>Waiting.";
    Subject().OnScriptStarted(0, script);
    Subject().OnScriptStarted(1, script);
    // The id is saved now, since lastId changes with the next speech and the late report must
    // carry the old one.
    const uint32_t stopped = engine->lastId;
    TakeCalls();
    // The player stops every character it had started.
    Subject().OnScriptStopped(0);
    Subject().OnScriptStopped(1);
    // Two stops from the player give one stop to the engine: Tavi was speaking, but Kit was only
    // waiting and is simply dropped.
    EXPECT_EQ(TakeCalls(), Lines{"stop"});
    EXPECT_FALSE(Subject().Waiting());
    // The stopped one's end comes later and starts nothing.
    engine->callbacks.done(stopped);
    RunPosted();
    EXPECT_EQ(TakeCalls(), Lines{});
    Subject().OnScriptStarted(1, "<c,1>New.");
    // Kit's voice is given only here, because the speech that waited earlier never reached the
    // engine.
    EXPECT_EQ(TakeCalls(), (Lines{"voice 1 en+f3", "speak 1 175 [New.]"}));
    // Silence (speech switched off) stops and forgets what waits.
    Subject().OnScriptStarted(0, "Tavi");
    Subject().Silence();
    EXPECT_EQ(TakeCalls(), Lines{"stop"});
    EXPECT_FALSE(Subject().Speaking());
    EXPECT_FALSE(Subject().Waiting());
}

// A refused name is remembered, so that a setting left wrong is reported once and not with each
// script.
TEST_F(SpeechTest, ABadVoiceIsToldOnceAndTheOldVoiceKept) {
    Subject().OnScriptStarted(0, "One");
    Finish();
    settings.voice[0] = "no-such-voice";
    Subject().OnScriptStarted(0, "Two");
    // The refusal came during the start of "Two" but is handled here, while that speech still
    // counts as running.
    RunPosted();
    EXPECT_EQ(log_, Lines{" -> Speech: there is no voice 'no-such-voice'; Tavi keeps 'en+m3'."});
    Finish();
    Subject().OnScriptStarted(0, "Three");
    Finish();
    EXPECT_EQ(log_.size(), 1u) << "the same bad name is told once";
    // "Three" has no voice call before it: the refused name is not offered to the engine again
    // while the setting stays the same.
    EXPECT_EQ(TakeCalls(), (Lines{"voice 0 en+m3", "speak 0 175 [One]", "voice 0 no-such-voice", "speak 0 175 [Two]",
                                  "speak 0 175 [Three]"}));
}

// The engine's refusals come later, through the main thread: voices given since must not
// be taken for the voice the slot keeps.
TEST_F(SpeechTest, AVoiceRefusedAfterLaterOnesWereGivenKeepsTheVoiceItHad) {
    struct Case {
        const char* what;
        Lines given;  // Tavi's voices, one script each, before any refusal is handled
        Lines logged;
        std::string inUse;  // what a further bad name says Tavi keeps
    };
    // In the last case 'en', 'bad' and 'ja' are all given before the refusal of 'bad' is handled.
    // The message must name 'en', the last good voice before it, and the slot must still end up
    // with 'ja'.
    const Case cases[] = {
        {"a bad voice, then a good one", {"bad", "ja"}, {" -> Speech: there is no voice 'bad'; Tavi keeps 'en+m3'."}, "ja"},
        {"two bad voices", {"bad1", "bad2"},
         {" -> Speech: there is no voice 'bad1'; Tavi keeps 'en+m3'.",
          " -> Speech: there is no voice 'bad2'; Tavi keeps 'en+m3'."},
         "en+m3"},
        {"a good voice, then a bad one", {"ja", "bad"}, {" -> Speech: there is no voice 'bad'; Tavi keeps 'ja'."}, "ja"},
        {"a bad voice between two good ones", {"en", "bad", "ja"},
         {" -> Speech: there is no voice 'bad'; Tavi keeps 'en'."}, "ja"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new Speech for each case, since the old one remembers the voices it gave and the names
        // it has already reported. Tasks left from the old one are dropped with it.
        subject.reset();
        posted.clear();
        log_.clear();
        settings.voice[0] = "en+m3";
        Subject().OnScriptStarted(0, "First");
        // Running the posted tasks here settles "en+m3" as the accepted voice before the case's
        // own names are given.
        Finish();
        for (const std::string& voice : c.given) {
            settings.voice[0] = voice;
            // Stopping ends the speech of the previous round, so that the next start reaches the
            // engine at once with its voice instead of waiting its turn.
            Subject().OnScriptStopped(0);
            Subject().OnScriptStarted(0, "Again");
        }
        // The refusals are handled together, in the order they were made, when all of the case's
        // voices have been given.
        RunPosted();
        EXPECT_EQ(log_, c.logged);
        log_.clear();
        // A further bad name makes Speech say which voice it believes the slot has. That belief
        // has no other output to check here.
        settings.voice[0] = "nope";
        Subject().OnScriptStopped(0);
        Subject().OnScriptStarted(0, "Probe");
        RunPosted();
        EXPECT_EQ(log_, Lines{" -> Speech: there is no voice 'nope'; Tavi keeps '" + c.inUse + "'."});
    }
}

// The rate is held within 80 and 450. The report is made once per bad value: 5000 is told for the
// first script and not the second, and 0 is a new bad value and is told again.
TEST_F(SpeechTest, ARateOutOfBoundsIsToldOnceAndBounded) {
    settings.wordsPerMinute = 5000;
    Subject().OnScriptStarted(0, "Fast");
    Finish();
    Subject().OnScriptStarted(0, "Fast again");
    Finish();
    settings.wordsPerMinute = 0;
    Subject().OnScriptStarted(0, "Slow");
    EXPECT_EQ(TakeCalls(), (Lines{"voice 0 en+m3", "speak 0 450 [Fast]", "speak 0 450 [Fast again]", "speak 0 80 [Slow]"}));
    EXPECT_EQ(log_, (Lines{" -> Speech: sv_speechrate 5000 is not within 80..450 words a minute; speaking at 450.",
                           " -> Speech: sv_speechrate 0 is not within 80..450 words a minute; speaking at 80."}));
}

TEST_F(SpeechTest, AnEngineThatCannotSpeakIsToldOnceAndTriedAgainWhenSwitchedOn) {
    Subject().OnScriptStarted(0, "Hello");
    // The engine reports that it cannot work at all. Once the posted task has run, later scripts
    // of either character are ignored without a further message.
    engine->callbacks.unavailable("no sound server");
    RunPosted();
    EXPECT_EQ(log_, Lines{" -> Speech: cannot speak aloud: no sound server."});
    TakeCalls();
    Subject().OnScriptStarted(0, "Again");
    Subject().OnScriptStarted(1, "<c,1>Kit");
    EXPECT_EQ(TakeCalls(), Lines{}) << "silent from then on";
    EXPECT_EQ(log_.size(), 1u);
    Subject().Retry();
    Subject().OnScriptStarted(0, "Now");
    EXPECT_EQ(opened, 2);
    // The failed engine is closed before the new one gets its first call. The voice is given again
    // although the setting did not change, because the new engine has not heard it.
    EXPECT_EQ(TakeCalls(), (Lines{"close", "voice 0 en+m3", "speak 0 175 [Now]"}));
    // The new engine began with its default voice, not the closed one's.
    Finish();
    Subject().Retry();
    engine->callbacks.unavailable("no sound server");
    RunPosted();
    Subject().Retry();
    // The bad name is the first voice this engine is given. "en+m3" was accepted by an earlier
    // engine, so the message must speak of the default voice instead.
    settings.voice[0] = "nope";
    Subject().OnScriptStarted(0, "Once more");
    RunPosted();
    EXPECT_EQ(log_.back(), " -> Speech: there is no voice 'nope'; Tavi keeps the default voice.");
}

TEST_F(SpeechTest, ReportsAfterCloseReachNothing) {
    Subject().OnScriptStarted(0, "Hello");
    // A copy, because the engine and the callbacks in it may be gone after Close, while a real
    // engine's thread could still be about to report.
    auto callbacks = engine->callbacks;
    const uint32_t id = engine->lastId;
    Subject().Close();
    EXPECT_EQ(TakeCalls(), (Lines{"voice 0 en+m3", "speak 0 175 [Hello]", "close"}));
    callbacks.done(id);
    callbacks.unavailable("gone");
    // Speech is destroyed before the posted tasks run, so a task left by the two reports must not
    // touch it.
    subject.reset();
    RunPosted();
    EXPECT_EQ(log_, Lines{});
}

// Close's bounded wait for an engine's thread, which a hung synthesizer can keep.
TEST(SpeechThreadTest, AThreadThatEndsIsJoinedAndWhatItHeldReleased) {
    auto held = std::make_shared<int>(1);
    // The weak pointer watches the object without keeping it alive. Once the local owner is reset,
    // the thread's function holds what is left of the ownership.
    std::weak_ptr<int> watch = held;
    platform::SpeechThread thread([held] { EXPECT_EQ(*held, 1); });
    held.reset();
    testing::internal::CaptureStderr();
    // The hour is never waited out, since the thread ends by itself. Finish must return as soon as
    // it does, and with nothing on stderr.
    EXPECT_TRUE(thread.Finish(std::chrono::hours(1)));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(watch.expired());
    // Asking again after the join must give the same answer and not join a second time.
    EXPECT_TRUE(thread.Finish());
}

TEST(SpeechThreadTest, AThreadThatHangsIsLeftBehindAndRunsOnWithWhatItHolds) {
    // What the hanging thread and the test have in common. It is held by shared pointers, so it
    // outlives whichever of the two lets go first.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool released = false;
        std::vector<int> work;
    };
    auto shared = std::make_shared<Shared>();
    std::weak_ptr<Shared> watch = shared;
    auto thread = std::make_unique<platform::SpeechThread>([shared] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->released; });  // a call that hangs
        // Writes to the shared memory after the SpeechThread object has been destroyed, which
        // works only because the thread's function owns its share.
        shared->work.assign(1000, 7);                                   // and then goes on
    });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(thread->Finish(std::chrono::milliseconds(50)));
    // The bound is an hour, yet this returns at once: a thread that has been given up is not
    // waited for again. The message below must also appear only once.
    EXPECT_FALSE(thread->Finish(std::chrono::hours(1))) << "a second call answers at once";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tavik: the speech synthesizer did not stop within 50 ms; left behind\n");
    thread.reset();  // the engine is gone
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Set under the mutex, so the change cannot slip between the waiting thread's check and
        // its sleep.
        shared->released = true;
    }
    shared->changed.notify_all();
    shared.reset();
    // It ends by itself and lets go of what it held.
    for (int i = 0; i < 2000 && !watch.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop allows up to 2000 waits of 5 ms, about ten seconds, for the thread to end. An
    // expired pointer proves that the function and its share were released.
    EXPECT_TRUE(watch.expired());
}

// The program's own: `speech`, the player's start and stop, and sv_speech* in the profile.
TEST_F(SpeechTest, TheProgramSpeaksWhatItsBalloonsShowWhileSpeechIsOn) {
    // Here the program's own Speech is used, not the fixture's subject. Its tasks go to the
    // display's queue, which is why RunTasks takes the place of RunPosted.
    auto& display = static_cast<test_display::Display&>(*display_);
    auto play = [&] {
        while (formManager->Playing()) formManager->PlaybackStep();
        display.RunTasks();
    };
    Run("say Hello<c,1>Hi");
    play();
    EXPECT_EQ(opened, 0) << "speech is off by default";

    EXPECT_EQ(Run("speech 1"), Lines{" -> Speak aloud: on."});
    EXPECT_EQ(Run("speech maybe"), Lines{" -> Speak aloud: 'maybe' is neither 1 nor 0."});
    Run("say Hello<c,1>Hi");
    play();
    EXPECT_EQ(TakeCalls(), (Lines{"voice 0 en+m3", "speak 0 175 [Hello]"}));
    engine->callbacks.done(engine->lastId);
    display.RunTasks();
    EXPECT_EQ(TakeCalls(), (Lines{"voice 1 en+f3", "speak 1 175 [Hi]"}));
    Run("break");
    // The break reaches Speech through the player's stop, so Kit is cut off in the middle of the
    // speech.
    EXPECT_EQ(TakeCalls(), Lines{"stop"});

    Run("sv_speechvoice1 ja");
    Run("sv_speechrate 200");
    Run("say <c,1>Konnichiwa");
    play();
    EXPECT_EQ(TakeCalls(), (Lines{"voice 1 ja", "speak 1 200 [Konnichiwa]"}));
    // Without an argument the command toggles, and switching off must silence the speech that is
    // still running.
    EXPECT_EQ(Run("speech"), Lines{" -> Speak aloud: off."});
    EXPECT_EQ(TakeCalls(), Lines{"stop"});
    Run("say Quiet");
    play();
    EXPECT_EQ(TakeCalls(), Lines{});
}

TEST_F(SpeechTest, SpeechSettingsAreSavedOnlyOnceSet) {
    // Saves first and then returns the raw bytes, so the checks see the file's exact "name,value"
    // lines with their CR LF.
    auto saved = [&] {
        SaveSystemProfileNow();
        return test_support::ReadBytes(Path("profile/System.txt"));
    };
    LoadSystemProfile();
    EXPECT_EQ(saved().find("sv_speech"), std::string::npos) << "defaults leave the profile as it was";
    Run("sv_speechvoice0 en-us");
    std::string data = saved();
    EXPECT_NE(data.find("sv_speechvoice0,en-us\r\n"), std::string::npos);
    // Setting one of the speech variables must not bring the others into the file.
    EXPECT_EQ(data.find("sv_speechrate"), std::string::npos);
    // Once in the profile, a setting stays there, also when set back to its default.
    Run("sv_speechvoice0 en+m3");
    EXPECT_NE(saved().find("sv_speechvoice0,en+m3\r\n"), std::string::npos);
    Run("speech 1");
    EXPECT_NE(saved().find("sv_speech,1\r\n"), std::string::npos);
    LoadSystemProfile();
    // The switch comes back from the file. The voice of slot 1 and the rate were never written
    // there, so they must have their defaults after loading.
    EXPECT_EQ(CVar(Sv::Speech), "1");
    EXPECT_EQ(CVar(Sv::SpeechVoice1), "en+f3");
    EXPECT_EQ(CVar(Sv::SpeechRate), "175");
}

}  // namespace
