// The two characters: the texture table and six forms (texture, scriptor and emotion form
// for characters 0 and 1), the alias and offset tables, the popup menu, hook windows,
// texture sets, and the say-script player.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/form.h"
#include "display/texture.h"

class CommandFileRunner;
class CommandRunner;
class VariableReader;
class TextList;

// What shows textures and lets go of them when every texture is dropped (a texture set is
// applied anew): the animations.
class TextureUser {
public:
    virtual ~TextureUser() = default;
    virtual void TexturesCleared() = 0;
};

// What the forms manager tells the rest of the program.
class FormManagerEvents {
public:
    virtual ~FormManagerEvents() = default;
    // The texture sets were applied and their start files run.
    virtual void TextureSetsApplied() = 0;
    // The characters went home; the other windows follow (workArea: where they are placed).
    virtual void MovedHome(const platform::Rect& workArea) = 0;
};

enum FormKind { kTextureKind = 0, kScriptorKind = 1, kEmotionKind = 2 };

class FormManager {
public:
    FormManager();  // logs its progress lines
    virtual ~FormManager();

    // What the forms manager runs and tells (installed by start-up; null: nothing is run or
    // told). Each must stay valid while the forms manager lives.
    struct Services {
        CommandRunner* commands = nullptr;  // the menu's commands
        CommandFileRunner* files = nullptr;  // the texture sets' start files
        TextureUser* textureUser = nullptr;
        FormManagerEvents* events = nullptr;
        const VariableReader* variables = nullptr;  // the menu's check marks
    };
    void SetServices(const Services& services);

    DibController& Textures() { return *textures_; }
    // kind 0..2, character 0..1; null out of range.
    Form* GetForm(int kind, int character) const;

    // Say-script playback.
    void Say(const std::string& text);
    void PlaybackStep();
    // True while a script is being played (the 50 ms tick has work).
    bool Playing() const;
    void HideScriptorForms();
    void CheckAutoHide();  // 1000 ms tick

    void ShowTextureForms();
    void SetAlias(int kind, int character, const std::string& name, int32_t id);
    int32_t LookupAlias(int kind, int character, const std::string& name) const;
    void ClearAliases();
    void ShowForm(int kind, int character);
    void SetTextureByAlias(int kind, int character, const std::string& name);
    void RegisterHookWindow(const std::string& kindWord, int character, platform::WindowHandle handle);
    void PruneHooks();
    void SetOffset(std::string kindWord, const std::string& textureId, int32_t x, int32_t y);
    int32_t Offset(const std::string& key) const;
    // checkValue: a console variable whose value "1" shows a check mark by the item, read
    // each time the menu opens (empty: no check mark).
    // Entries beyond kMaxGuiMenuItems (separators included) are refused with a log line:
    // what other programs register cannot make the menu grow without bound.
    static constexpr size_t kMaxGuiMenuItems = 256;
    // Likewise texture aliases (per form) and offsets: a new name beyond these is refused,
    // told once until there is room again.
    static constexpr size_t kMaxTextureAliases = 4096;
    static constexpr size_t kMaxGuiOffsets = 4096;
    void AddGuiMenuItem(const std::string& caption, const std::string& commands, const std::string& checkValue = "");
    void ClearGuiMenu();
    void MoveHome();
    void SetAlpha(int kind, int alpha);  // both forms of a kind
    void Restore();
    void Minimize();
    std::string CurrentAlias(const std::string& kindWord, int character) const;
    // Applies all three texture sets anew (the sv_ names must already be set).
    void ApplyTextureSets();

    // The popup menu as it opens on a right click, and running the commands of one item.
    // The menu as it opens now, check marks included.
    std::vector<platform::MenuItem> GuiMenuItems() const;
    void RunGuiMenuItem(uint32_t id);

private:
    struct Impl;
    intptr_t FormMessage(int kind, int character, uint32_t msg, uintptr_t wParam, intptr_t lParam);
    void RunSetAutoexec(int kind);
    std::unique_ptr<Impl> impl_;
    std::unique_ptr<DibController> textures_;
    std::unique_ptr<Form> forms_[3][2];
};

extern FormManager* formManager;

// changetextureset (kTextureKind: the body's set, and optionally the emotion and scriptor
// sets too), changescriptortextureset and changeemotiontextureset (one kind's set).
void ChangeTextureSets(int kind, const std::string& set, const std::string& emotionSet = "",
                       const std::string& scriptorSet = "");
