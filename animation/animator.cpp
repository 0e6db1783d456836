#include "animation/animator.h"

Animator* animator = nullptr;

// The pipelines arrive with the animation subsystem; until then nothing animates.
Animator::Animator() = default;
Animator::~Animator() = default;
void Animator::RegisterAnimation(int, const std::string&) {}
void Animator::ClearPipeline(int) {}
void Animator::ClearAll() {}
void Animator::ClearQueue() {}
void Animator::TriggerPipelines() {}
void Animator::PlayNextFrame() {}
bool Animator::Busy() const { return false; }
