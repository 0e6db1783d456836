// Animation pipelines on the real forms: definition files, the random schedule, starting
// on forms that show the base texture, and the one frame queue.
#include <fstream>
#include <optional>

#include "app_fixture.h"
#include "core/program_state.h"
#include "core/ticks.h"
#include "net/remote_scripts.h"
#include "platform/services.h"
#include "support/clock.h"
#include "test_pictures.h"

namespace {

using Lines = std::vector<std::string>;

// The clock of these tests: it moves when a test writes to it, so due times and frame waits can be
// checked to the millisecond.
uint32_t fakeNow = 0;
uint32_t FakeClock() { return fakeNow; }

class AnimationTest : public AppFixture {
protected:
    // The program starts on the real clock first; the fake one is installed afterwards, before any
    // pipeline is registered. Each texture is 2 x 2 RGB, hence 12 samples, with values 40, 80 and
    // 120 for IDs 1 to 3.
    void SetUp() override {
        AppFixture::SetUp();
        fakeNow = 100000;
        clock_.emplace(&platform::ServiceTable::milliseconds, &FakeClock);
        RandomSource().seed(5489u);  // a fresh generator, as at start-up
        for (int id : {1, 2, 3}) {
            pngtest::Picture picture{2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<unsigned>(12, 40u * id)};
            ASSERT_TRUE(pngtest::WriteFile(Path("t" + std::to_string(id) + ".png"), pngtest::Encode(picture)));
            Run("loadtexture " + std::to_string(id) + " t" + std::to_string(id) + ".png");
        }
        log_.clear();
    }
    // Ends the clock override before the base class destroys the program.
    void TearDown() override {
        clock_.reset();
        AppFixture::TearDown();
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(Path(name), std::ios::binary) << text; }
    Form* Body(int character) { return formManager->GetForm(kTextureKind, character); }

    std::optional<platform::ServiceOverride<uint32_t (*)()>> clock_;
};

TEST_F(AnimationTest, DefinitionFilesAreReadUpToTheFirstMissingFrame) {
    // Set 1 has no frames but still counts, because the highest set number, 2, makes three sets.
    // The last line also checks that spaces around a number are accepted and that a left-out wait
    // reads as 0.
    Write("anim.txt",
          "interval,1000\nbasetexture,1\nset0.frame0,2,0,0,0,60\nset0.frame1,1,0,0,0,0\n"
          "set0.frame3,3,0,0,0,0\nset2.frame0, 3 ,1,30,40\n");
    EXPECT_EQ(Run("registeranimation 2 anim.txt"), (Lines{" -> Registered, Pipeline 2, Interval 1000, 3 Multiple Set"}));
    const AnimationPipeline& p = animator->Pipeline(2);
    EXPECT_EQ(p.setCount, 3);
    EXPECT_EQ(p.baseTexture, 1);
    ASSERT_EQ(p.sets[0].size(), 2u);  // frame 3 follows a missing frame 2: never read
    EXPECT_EQ(p.sets[1].size(), 0u);
    ASSERT_EQ(p.sets[2].size(), 1u);
    const AnimationFrame& overlay = p.sets[2][0];
    EXPECT_EQ((std::vector<int>{overlay.texture, overlay.mode, overlay.x, overlay.y, overlay.wait}),
              (std::vector<int>{3, 1, 30, 40, 0}));

    // A missing file still registers the pipeline, with interval 0 and no sets. A number outside 0
    // to 15 is refused.
    EXPECT_EQ(Run("registeranimation 3 missing.txt"), (Lines{" -> Registered, Pipeline 3, Interval 0, 0 Multiple Set"}));
    EXPECT_EQ(Run("registeranimation 16 anim.txt"), (Lines{" -> Pipeline 16 does not exist (0 to 15)."}));
}

TEST_F(AnimationTest, TheFirstDrawOfAFreshGeneratorGivesTheKnownDelay) {
    // The standard 32-bit Mersenne Twister gives this as its first draw for seed 5489. The check
    // uses that draw up, so the generator is seeded again before the pipeline is armed.
    EXPECT_EQ(RandomSource()(), 3499211612u);
    RandomSource().seed(5489u);
    animator->ArmPipeline(0, 1, 1000, 1);
    // 1314 agrees with half the interval plus the draw's share of a whole one: 3499211612 / 2^32
    // is about 0.8147, so 500 + 814.
    EXPECT_EQ(animator->Pipeline(0).dueTimes.at(Body(0)), fakeNow + 1314);
}

TEST_F(AnimationTest, PipelinesStartOnTheBaseTextureAndFramesWaitInOneQueue) {
    Write("blink.txt", "interval,1000\nbasetexture,1\nset0.frame0,2,0,0,0,60\nset0.frame1,1,0,0,0,0\n");
    Write("wave.txt", "interval,1000\nbasetexture,1\nset0.frame0,3,1,0,0,100\n");
    Run("registeranimation 0 blink.txt");
    Run("registeranimation 1 wave.txt");
    Body(0)->SetTexture(1);
    animator->TriggerPipelines();
    EXPECT_EQ(animator->QueuedFrames(), 0u);  // not due yet
    fakeNow += 2000;  // both pipelines are due on texture form 0 (at most 1.5 intervals)
    animator->TriggerPipelines();
    // Two frames from blink and one from wave, in the order of the pipeline numbers.
    EXPECT_EQ(animator->QueuedFrames(), 3u);
    EXPECT_EQ(animator->MsUntilNextStart() > 0, true);  // rescheduled when they started

    EXPECT_TRUE(animator->PlayNextFrame());
    EXPECT_EQ(Body(0)->currentTexture, 2);  // switched: the base texture is gone meanwhile
    // Jumps ahead so that both pipelines are due again while texture 2 shows, then back, so that
    // the 60 ms wait is still counted from when the first frame played.
    fakeNow += 3000;
    animator->TriggerPipelines();
    EXPECT_EQ(animator->QueuedFrames(), 2u);  // no start while another texture shows
    fakeNow -= 3000;
    fakeNow += 59;
    EXPECT_FALSE(animator->PlayNextFrame());  // the first frame holds the next for 60 ms
    fakeNow += 1;
    EXPECT_TRUE(animator->PlayNextFrame());
    EXPECT_EQ(Body(0)->currentTexture, 1);
    EXPECT_TRUE(animator->PlayNextFrame());  // the second pipeline's overlay keeps the texture
    EXPECT_EQ(Body(0)->currentTexture, 1);
    EXPECT_FALSE(animator->Busy());
    EXPECT_FALSE(animator->PlayNextFrame());
}

TEST_F(AnimationTest, UnregisteringDropsQueuedFramesOnlyWithoutAPipelineNumber) {
    Write("blink.txt", "interval,1000\nbasetexture,1\nset0.frame0,2,0,0,0,60\nset0.frame1,1,0,0,0,0\n");
    Run("registeranimation 0 blink.txt");
    Body(0)->SetTexture(1);
    fakeNow += 2000;
    animator->TriggerPipelines();
    ASSERT_EQ(animator->QueuedFrames(), 2u);
    // With a number, the pipeline loses its sets while the two frames already queued stay; without
    // one, the queue is emptied too.
    Run("unregisteranimation 0");
    EXPECT_EQ(animator->QueuedFrames(), 2u);
    EXPECT_EQ(animator->Pipeline(0).sets[0].size(), 0u);
    EXPECT_EQ(animator->Pipeline(0).interval, 1000);  // it goes on starting, queueing nothing
    Run("unregisteranimation");
    EXPECT_EQ(animator->QueuedFrames(), 0u);
}

TEST_F(AnimationTest, ScheduleSurvivesTheClockWrapping) {
    // 256 ms before the 32-bit clock wraps. A delay of 1314 would give a due time of 1058, which a
    // plain comparison with the present time would take for long past.
    fakeNow = 0xFFFFFF00u;
    Write("blink.txt", "interval,1000\nbasetexture,1\nset0.frame0,2,0,0,0,60\n");
    Run("registeranimation 0 blink.txt");
    Body(0)->SetTexture(1);
    animator->TriggerPipelines();
    EXPECT_EQ(animator->QueuedFrames(), 0u);  // due after the wrap, not long past
    fakeNow += 2000;                          // wrapped
    animator->TriggerPipelines();
    EXPECT_EQ(animator->QueuedFrames(), 1u);
}

}  // namespace
