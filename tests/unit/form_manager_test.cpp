// The forms manager's tables, menu, hook windows and texture-set switching.
#include "display/form_manager.h"

#include <gtest/gtest.h>

#include "platform/display.h"
#include "test_display.h"

namespace {

class FormManagerTest : public testing::Test {
protected:
    void SetUp() override {
        platform::SetCurrentDisplay(&display);
        manager = std::make_unique<FormManager>();
    }
    void TearDown() override {
        manager.reset();
        platform::SetCurrentDisplay(nullptr);
    }
    std::vector<platform::WindowHandle>& Hooks(int kind, int character) {
        return manager->GetForm(kind, character)->hookWindows;
    }

    test_display::Display display;
    std::unique_ptr<FormManager> manager;
};

TEST_F(FormManagerTest, SixFormsOutOfRangeIsNull) {
    for (int kind = 0; kind < 3; ++kind)
        for (int character = 0; character < 2; ++character) EXPECT_NE(manager->GetForm(kind, character), nullptr);
    EXPECT_EQ(manager->GetForm(3, 0), nullptr);
    EXPECT_EQ(manager->GetForm(0, 2), nullptr);
    EXPECT_EQ(manager->GetForm(-1, 0), nullptr);
    EXPECT_TRUE(manager->GetForm(kTextureKind, 0)->pinToWorkArea);
    EXPECT_FALSE(manager->GetForm(kTextureKind, 1)->pinToWorkArea);
}

TEST_F(FormManagerTest, AliasesArePerKindAndCharacter) {
    manager->SetAlias(kTextureKind, 0, "smile", 2);
    manager->SetAlias(kTextureKind, 1, "smile", 12);
    manager->SetAlias(kEmotionKind, 0, "smile", 31);
    manager->SetAlias(kTextureKind, 0, "smile", 3);  // replaces
    manager->SetAlias(3, 0, "smile", 99);             // out of range: ignored
    manager->SetAlias(0, 2, "smile", 99);
    EXPECT_EQ(manager->LookupAlias(kTextureKind, 0, "smile"), 3);
    EXPECT_EQ(manager->LookupAlias(kTextureKind, 1, "smile"), 12);
    EXPECT_EQ(manager->LookupAlias(kEmotionKind, 0, "smile"), 31);
    EXPECT_EQ(manager->LookupAlias(kScriptorKind, 0, "smile"), 0);
    EXPECT_EQ(manager->LookupAlias(kTextureKind, 0, "Smile"), 0);
    EXPECT_EQ(manager->LookupAlias(kTextureKind, 0, "smil"), 0);
    manager->ClearAliases();
    EXPECT_EQ(manager->LookupAlias(kTextureKind, 0, "smile"), 0);
    EXPECT_EQ(manager->LookupAlias(kEmotionKind, 0, "smile"), 0);
}

TEST_F(FormManagerTest, OffsetKeys) {
    manager->SetOffset("emotion", "3", 40, -20);
    manager->SetOffset("texture", "3", 7, 8);
    EXPECT_EQ(manager->Offset("23x"), 40);
    EXPECT_EQ(manager->Offset("23y"), -20);
    EXPECT_EQ(manager->Offset("texture3x"), 7);
    EXPECT_EQ(manager->Offset("texture3y"), 8);
    EXPECT_EQ(manager->Offset("emotion3x"), 0);
    EXPECT_EQ(manager->Offset("24x"), 0);
}

TEST_F(FormManagerTest, GuiMenuIdsSkipSeparatorsAndRestartAfterClearing) {
    manager->AddGuiMenuItem("Hello", "say hi");
    manager->AddGuiMenuItem("-", "");
    manager->AddGuiMenuItem("Home", "home ; say back");
    auto items = manager->GuiMenuItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_FALSE(items[0].separator);
    EXPECT_EQ(items[0].id, 0u);
    EXPECT_EQ(items[0].caption, "Hello");
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[1].id, 0u);
    EXPECT_FALSE(items[2].separator);
    EXPECT_EQ(items[2].id, 1u);
    EXPECT_EQ(items[2].caption, "Home");

    manager->ClearGuiMenu();
    EXPECT_TRUE(manager->GuiMenuItems().empty());
    manager->RunGuiMenuItem(1);  // no list any more: nothing happens
    manager->AddGuiMenuItem("Again", "home");
    items = manager->GuiMenuItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id, 0u);
}

TEST_F(FormManagerTest, HookWindowsGoOnTheNamedForm) {
    const struct {
        const char* word;
        int character;
        int kind;
        int target;
    } cases[] = {
        {"texture", 7, kTextureKind, 0}, {"texture", -1, kTextureKind, 0}, {"texture", 1, kTextureKind, 1},
        {"scriptor", 1, kScriptorKind, 1}, {"emotion", 0, kEmotionKind, 0},
    };
    platform::WindowHandle handle = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + std::to_string(c.character));
        const size_t before = Hooks(c.kind, c.target).size();
        manager->RegisterHookWindow(c.word, c.character, ++handle);
        ASSERT_EQ(Hooks(c.kind, c.target).size(), before + 1);
        EXPECT_EQ(Hooks(c.kind, c.target).back(), handle);
    }
    manager->RegisterHookWindow("Texture", 0, 500);
    manager->RegisterHookWindow("balloon", 0, 500);
    for (int kind = 0; kind < 3; ++kind)
        for (int character = 0; character < 2; ++character)
            for (auto h : Hooks(kind, character)) EXPECT_NE(h, 500u);
}

TEST_F(FormManagerTest, PruneHooksRemovesOneDeadEntryPerFormAndTick) {
    display.foreignWindows = {7, 9};
    Hooks(kTextureKind, 0) = {0, 5, 7, 6, 9, 5};
    Hooks(kEmotionKind, 1) = {8, 9};
    Hooks(kScriptorKind, 0) = {7, 9};
    using List = std::vector<platform::WindowHandle>;
    manager->PruneHooks();
    EXPECT_EQ(Hooks(kTextureKind, 0), (List{0, 7, 6, 9, 5}));
    EXPECT_EQ(Hooks(kEmotionKind, 1), (List{9}));
    EXPECT_EQ(Hooks(kScriptorKind, 0), (List{7, 9}));
    manager->PruneHooks();
    manager->PruneHooks();
    manager->PruneHooks();
    EXPECT_EQ(Hooks(kTextureKind, 0), (List{0, 7, 9})) << "zero entries are never pruned";
    EXPECT_EQ(Hooks(kEmotionKind, 1), (List{9}));
}

TEST_F(FormManagerTest, CurrentAliasFollowsSetTextureByAlias) {
    manager->SetTextureByAlias(kTextureKind, 1, "smile");
    manager->SetTextureByAlias(kScriptorKind, 0, "wide");
    manager->SetTextureByAlias(kEmotionKind, 1, "tall");  // any kind but 0 means the balloon
    manager->SetTextureByAlias(kTextureKind, 4, "lost");
    EXPECT_EQ(manager->CurrentAlias("texture", 1), "smile");
    EXPECT_EQ(manager->CurrentAlias("texture", 9), "smile");  // non-zero selects character 1
    EXPECT_EQ(manager->CurrentAlias("texture", 0), "");
    EXPECT_EQ(manager->CurrentAlias("scriptor", 0), "wide");
    EXPECT_EQ(manager->CurrentAlias("scriptor", 1), "tall");
    EXPECT_EQ(manager->CurrentAlias("emotion", 1), "");
    EXPECT_EQ(manager->CurrentAlias("balloon", 0), "");
}

TEST_F(FormManagerTest, MissingTextureSetChangesNothing) {
    manager->SetAlias(kScriptorKind, 0, "normal", 21);
    for (int kind : {kTextureKind, kScriptorKind, kEmotionKind}) {
        ChangeTextureSets(kind, "no-such-set", "", "");
        ChangeTextureSets(kind, "", "", "");
    }
    EXPECT_EQ(manager->LookupAlias(kScriptorKind, 0, "normal"), 21);
}

}  // namespace
