// Animation pipelines: random frame sequences started on the characters' forms, one
// frame queue shown one frame per 20 ms tick.
#pragma once

#include <string>

class Animator {
public:
    Animator();
    ~Animator();
    void RegisterAnimation(int pipeline, const std::string& relativeFile);
    void ClearPipeline(int pipeline);
    void ClearAll();
    void ClearQueue();
    void TriggerPipelines();  // 50 ms tick
    void PlayNextFrame();     // 20 ms tick
    // True while a pipeline may start or frames wait: the ticks have work.
    bool Busy() const;
};

extern Animator* animator;
