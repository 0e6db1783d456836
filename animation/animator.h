// Animation pipelines: short frame sequences that start by themselves at random moments on
// the characters' texture and scriptor forms while they show a pipeline's base texture.
// All queued frames go through one queue and are shown one at a time, each holding back
// the next for its wait.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "display/form_manager.h"

class Form;

constexpr int kPipelines = 16;
constexpr int kPipelineSets = 8;

struct AnimationFrame {
    Form* form = nullptr;  // set when queued
    int32_t mode = 0;      // 0: switch texture; other: paint over at (x, y)
    int32_t texture = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t wait = 0;      // ms before the next frame of any pipeline
};

struct AnimationPipeline {
    std::vector<AnimationFrame> sets[kPipelineSets];
    int32_t setCount = 0;
    int32_t baseTexture = -1;
    int32_t interval = 0;
    std::map<const Form*, uint32_t> dueTimes;
};

class Animator : public TextureUser {
public:
    Animator();
    ~Animator() override;
    // Every texture dropped: every pipeline with it (ClearAll).
    void TexturesCleared() override { ClearAll(); }
    void RegisterAnimation(int pipeline, const std::string& relativeFile);
    void ClearPipeline(int pipeline);
    void ClearAll();
    void ClearQueue();
    void AddFrame(int pipeline, int set, const AnimationFrame& frame);
    void ArmPipeline(int pipeline, int32_t setCount, int32_t interval, int32_t baseTexture);
    void TriggerPipelines();  // 50 ms tick
    // 20 ms tick; true when a frame was shown.
    bool PlayNextFrame();
    // True while frames wait in the queue (the 20 ms tick has work).
    bool Busy() const { return !frameQueue_.empty(); }
    // Milliseconds until a pipeline may next start on a form that shows its base texture
    // (0: due now), or kNever when none can.
    uint32_t MsUntilNextStart() const;
    static constexpr uint32_t kNever = 0xFFFFFFFFu;

    const AnimationPipeline& Pipeline(int pipeline) const { return pipelines_[pipeline]; }
    size_t QueuedFrames() const { return frameQueue_.size(); }

private:
    double Real();
    uint32_t Delay(int32_t interval);
    void StartPipeline(Form* form, int pipeline);
    template <typename Visit>
    void ForEachTriggerForm(Visit visit) const;

    AnimationPipeline pipelines_[kPipelines];
    std::deque<AnimationFrame> frameQueue_;
    uint32_t nextFrameTime_ = 0xFFFFFFFFu;  // none shown yet
};

extern Animator* animator;

// The process-wide MT19937 generator of the animation, seeded with 5489 at its first use.
std::mt19937& RandomSource();
