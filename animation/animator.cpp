/*
 * Starts texture sequences on forms at random times and plays them through one shared queue.
 * RegisterAnimation reads a definition file, fills a pipeline through AddFrame and sets its first
 * due times through ArmPipeline. TriggerPipelines then looks for forms that show a pipeline's base
 * texture and are due; for each, StartPipeline copies one randomly chosen set into frameQueue_ and
 * draws the next due time. PlayNextFrame takes at most one frame per call from that queue and
 * moves nextFrameTime_ on by the frame's wait.
 */
#include "animation/animator.h"

#include <cstdio>

#include "base/lists.h"
#include "base/log.h"
#include "base/profile_file.h"
#include "base/text.h"
#include "display/form.h"
#include "display/form_manager.h"
#include "support/clock.h"
#include "support/paths.h"

Animator* animator = nullptr;

std::mt19937& RandomSource() {
    static std::mt19937 generator(5489u);
    return generator;
}

namespace {

bool ValidPipeline(int pipeline) {
    if (pipeline >= 0 && pipeline < kPipelines) return true;
    LogLine(" -> Pipeline " + std::to_string(pipeline) + " does not exist (0 to 15).");
    return false;
}

// Now is not before the time, compared wrap-safe (the 32-bit clock wraps every 49.7 days).
bool Reached(uint32_t now, uint32_t time) { return static_cast<int32_t>(now - time) >= 0; }

}  // namespace

Animator::Animator() = default;
Animator::~Animator() = default;

// The divisor is the generator's largest value, 2^32 - 1, so the result covers 0 to 1 with both
// ends included.
double Animator::Real() { return static_cast<double>(RandomSource()()) / 4294967295.0; }

uint32_t Animator::Delay(int32_t interval) {
    // Gives half to one and a half times the interval: 1000 becomes 500 to 1500 ms.
    float delay = static_cast<float>((Real() + 0.5) * static_cast<double>(interval));
    // The step through int64_t keeps a negative delay defined: a negative float converted straight
    // to an unsigned type is undefined behaviour, while int64_t to uint32_t wraps.
    return static_cast<uint32_t>(static_cast<int64_t>(delay));
}

void Animator::RegisterAnimation(int pipeline, const std::string& relativeFile) {
    if (!ValidPipeline(pipeline)) return;
    ProfileFile file(FindPath(relativeFile));
    // The old frames go even when the file yields nothing; set count and interval then become 0,
    // and ForEachTriggerForm passes the pipeline over.
    ClearPipeline(pipeline);
    int lastSet = -1;
    char key[64];
    for (int set = 0; set < kPipelineSets; ++set) {
        for (int index = 0;; ++index) {
            std::snprintf(key, sizeof key, "set%d.frame%d", set, index);
            std::string value;
            file.Get(key, value, "");
            // Frame numbers must run without a gap: with frame0 and frame2 only frame0 is kept.
            // Later sets are still read.
            if (value.empty()) break;
            lastSet = set;
            TextList fields;
            SplitTokens(fields, value, ',', true);
            AnimationFrame frame;
            frame.texture = fields.GetInt(0);
            frame.mode = fields.GetInt(1);
            frame.x = fields.GetInt(2);
            frame.y = fields.GetInt(3);
            frame.wait = fields.GetInt(4);
            AddFrame(pipeline, set, frame);
        }
    }
    int32_t interval = file.GetInt("interval", 0);
    // The count reaches up to the highest filled set: set0 and set2 give 3, and a draw that picks
    // the empty set 1 queues no frames.
    ArmPipeline(pipeline, lastSet + 1, interval, file.GetInt("basetexture", 0));
    LogLine(" -> Registered, Pipeline " + std::to_string(pipeline) + ", Interval " + std::to_string(interval) + ", " +
            std::to_string(lastSet + 1) + " Multiple Set");
}

// Frames already queued are copies and still play; ClearAll empties the queue as well.
void Animator::ClearPipeline(int pipeline) {
    if (!ValidPipeline(pipeline)) return;
    for (auto& set : pipelines_[pipeline].sets) set.clear();
}

void Animator::ClearAll() {
    frameQueue_.clear();
    for (AnimationPipeline& pipeline : pipelines_) {
        for (auto& set : pipeline.sets) set.clear();
    }
}

void Animator::ClearQueue() { frameQueue_.clear(); }

void Animator::AddFrame(int pipeline, int set, const AnimationFrame& frame) {
    if (pipeline < 0 || pipeline >= kPipelines || set < 0 || set >= kPipelineSets) return;
    pipelines_[pipeline].sets[set].push_back(frame);
}

void Animator::ArmPipeline(int pipeline, int32_t setCount, int32_t interval, int32_t baseTexture) {
    if (pipeline < 0 || pipeline >= kPipelines) return;
    AnimationPipeline& p = pipelines_[pipeline];
    p.setCount = setCount;
    p.interval = interval;
    p.baseTexture = baseTexture;
    for (int character = 0; character < 2; ++character) {
        for (int kind : {kTextureKind, kScriptorKind, kEmotionKind}) {
            Form* form = formManager ? formManager->GetForm(kind, character) : nullptr;
            // Drawn before the form is tested, so arming takes six values from the generator
            // whether or not the forms exist.
            uint32_t due = TimeGetTime() + Delay(interval);
            if (form) p.dueTimes[form] = due;
        }
    }
}

// Holds the one test of which forms can trigger, so TriggerPipelines and MsUntilNextStart agree on
// it. An interval of 0 or less switches a pipeline off.
template <typename Visit>
void Animator::ForEachTriggerForm(Visit visit) const {
    if (!formManager) return;
    for (int pipeline = 0; pipeline < kPipelines; ++pipeline) {
        const AnimationPipeline& p = pipelines_[pipeline];
        if (p.interval <= 0) continue;
        for (int character = 0; character < 2; ++character) {
            for (int kind : {kTextureKind, kScriptorKind}) {
                Form* form = formManager->GetForm(kind, character);
                if (!form || form->currentTexture != p.baseTexture) continue;
                auto due = p.dueTimes.find(form);
                visit(pipeline, form, due == p.dueTimes.end(), due == p.dueTimes.end() ? 0u : due->second);
            }
        }
    }
}

void Animator::TriggerPipelines() {
    uint32_t now = TimeGetTime();
    // Starts are collected first, so dueTimes is changed only after the walk over the pipelines
    // has ended.
    std::vector<std::pair<Form*, int>> starts;
    // A form without a due time is due at once.
    ForEachTriggerForm([&](int pipeline, Form* form, bool unscheduled, uint32_t due) {
        if (unscheduled || Reached(now, due)) starts.emplace_back(form, pipeline);
    });
    for (auto& [form, pipeline] : starts) StartPipeline(form, pipeline);
}

void Animator::StartPipeline(Form* form, int pipeline) {
    AnimationPipeline& p = pipelines_[pipeline];
    // With three sets a draw of 0.5 gives 1.5, hence set 1. With no sets the next line yields -1:
    // nothing is queued, but the form still gets a new due time.
    int32_t set = static_cast<int32_t>(Real() * p.setCount);
    if (set >= p.setCount) set = p.setCount - 1;  // the real can be exactly 1
    if (set >= 0 && set < kPipelineSets) {
        for (AnimationFrame frame : p.sets[set]) {
            frame.form = form;
            frameQueue_.push_back(frame);
        }
    }
    p.dueTimes[form] = TimeGetTime() + Delay(p.interval);
}

bool Animator::PlayNextFrame() {
    uint32_t now = TimeGetTime();
    if (nextFrameTime_ != kNoDeadline && !Reached(now, nextFrameTime_)) return false;
    if (frameQueue_.empty()) return false;
    // Copied before the pop, which would leave a reference to the front element dangling.
    AnimationFrame frame = frameQueue_.front();
    frameQueue_.pop_front();
    // The wait runs from the moment the frame is shown, so a late tick delays the following frames
    // instead of making them catch up.
    nextFrameTime_ = now + static_cast<uint32_t>(frame.wait);
    if (frame.mode == 0) {
        frame.form->SetTexture(frame.texture);
    } else {
        frame.form->DrawTextureAt(frame.texture, frame.x, frame.y);
    }
    return true;
}

uint32_t Animator::MsUntilNextStart() const {
    uint32_t now = TimeGetTime();
    uint32_t soonest = kNever;
    ForEachTriggerForm([&](int, Form*, bool unscheduled, uint32_t due) {
        // The unsigned difference stays right across the clock's wrap: now 0xFFFFFFF0 and due 0x10
        // leave 32 ms.
        uint32_t left = unscheduled || Reached(now, due) ? 0 : due - now;
        if (left < soonest) soonest = left;
    });
    return soonest;
}
