/*
 * Carries out two console commands by passing their arguments to the global animator, which checks
 * the pipeline number itself; without an animator a command does nothing.
 */
#include "animation/animation_commands.h"

#include "animation/animator.h"
#include "base/text.h"

namespace {

// unregisteranimation [PIPELINE]: one pipeline's animations, or alone every pipeline's.
void UnregisterAnimation(const CommandArgs& args) {
    if (!animator) return;
    const std::string& pipeline = args[1];
    if (!pipeline.empty()) {
        // Atoi gives 0 for text that does not start with a number, so such an argument clears
        // pipeline 0.
        animator->ClearPipeline(Atoi(pipeline));
    } else {
        animator->ClearAll();
    }
}

void RegisterAnimation(const CommandArgs& args) {
    const int pipeline = Atoi(args[1]);
    const std::string& definitionFile = args[2];
    if (animator) animator->RegisterAnimation(pipeline, definitionFile);
}

constexpr CommandSpec kCommands[] = {
    {"unregisteranimation", UnregisterAnimation, 1, "[PIPELINE]"},
    {"registeranimation", RegisterAnimation, 2, "PIPELINE DEFINITIONFILE"},
};

}  // namespace

CommandTable AnimationCommandTable() { return kCommands; }
