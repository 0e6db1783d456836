/*
 * Owns the six character forms (texture, scriptor and emotion, for two characters) with the
 * textures, aliases, offsets and popup menu that belong to them. Scripts go from Say to the
 * SayPlayer, which PlaybackStep advances and which acts on the forms through Impl. Window messages
 * come in through FormMessage, which handles menu, hiding and pinning before the form's common
 * handling. A change of texture set clears textures and aliases and runs the autoexec files of all
 * three kinds, which are expected to register them again. Outside services are reached through
 * pointers that are tested before use.
 */
#include "display/form_manager.h"

#include <map>

#include "base/command_runner.h"
#include "display/display_variables.h"
#include "base/lists.h"
#include "base/log.h"
#include "base/text.h"
#include "base/variable_reader.h"
#include "display/say_observer.h"
#include "display/say_player.h"
#include "support/clock.h"
#include "support/paths.h"

// Null while there is no manager; the console commands, the variable views and ChangeTextureSets
// test it before use.
FormManager* formManager = nullptr;

namespace {

constexpr int kFormSize = 400;
constexpr size_t kMaxLogLine = 255;

// Indexed by kind, like kSetNames and kFormNames, so the three arrays must keep the same order.
// The words also name the folders below resource/ that hold the texture sets.
const char* const kKindWords[3] = {"texture", "scriptor", "emotion"};
// The setting that names each kind's texture set.
const DisplaySetting kSetNames[3] = {DisplaySetting::TextureName, DisplaySetting::ScriptorTextureName,
                                     DisplaySetting::EmotionTextureName};
const char* const kFormNames[3] = {"Texture", "Scriptor", "Emotion"};

// Home places relative to the work area's right (R) and bottom (B) edges: x = R - dx;
// y = dy from the top (texture form 0) or B - dy.
struct HomePlace {
    // Distance from the work area's right edge to the form's left side.
    int dx;
    int dy;
    bool fromBottom;
};
constexpr HomePlace kHome[3][2] = {
    {{280, 0, false}, {360, 185, true}},
    {{540, 370, true}, {660, 150, true}},
    {{220, 420, true}, {360, 155, true}},
};

platform::Rect WorkArea() {
    platform::Display* display = platform::CurrentDisplay();
    // Without a display the area is empty, and home places come out relative to 0.
    return display ? display->WorkArea() : platform::Rect{};
}

// With a work area whose right edge is 1920 and bottom 1040, texture form 0 goes to (1640, 0) and
// scriptor form 0 to (1380, 670). Both arguments index the table unchecked, so they must be in
// range.
platform::Point HomeOf(int kind, int character) {
    const platform::Rect area = WorkArea();
    const HomePlace& home = kHome[kind][character];
    return {area.right - home.dx, home.fromBottom ? area.bottom - home.dy : home.dy};
}

// Cuts a log line to the length the log's line buffer takes, keeping double-byte pairs.
void LogLimited(const std::string& text) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t size = IsDbcsLeadByte(static_cast<unsigned char>(text[end])) ? 2 : 1;
        // With 254 bytes taken, a double-byte character would end at 256, so the cut falls before
        // it rather than through it.
        if (end + size > kMaxLogLine) break;
        end += size;
    }
    // A lead byte at the very end of the text counts as two and takes end one past the size; the
    // min corrects that.
    LogLine(text.substr(0, std::min(end, text.size())));
}

int KindOfWord(const std::string& word) {
    for (int kind = 0; kind < 3; ++kind)
        if (word == kKindWords[kind]) return kind;
    // GetForm answers -1 with null, so callers need no check of their own for an unknown word.
    return -1;
}

}  // namespace

// The player's view of the forms: it calls these methods to carry out a script, and each one
// quietly skips a form that does not exist. Text shown in the balloons is also collected here,
// because the forms keep only pixels of it.
struct FormManager::Impl : SayTargets {
    explicit Impl(FormManager& owner) : owner(owner), player(*this) {}

    Form* At(int kind, int character) const { return owner.GetForm(kind, character); }
    Form* Scriptor(int character) const { return At(kScriptorKind, character); }

    void DrawBalloonChar(int character, const std::string& s) override {
        if (Form* f = Scriptor(character)) f->DrawBalloonChar(s);
        // Screen readers get the balloon's whole text so far, not just the new character, and
        // without an announcement; that comes once at the end of the script.
        Tell(character, shownText[character] += s, false);
    }
    void NewLine(int character) override {
        if (Form* f = Scriptor(character)) f->NewLine();
        Tell(character, shownText[character] += '\n', false);
    }
    void ClearText(int character) override {
        if (Form* f = Scriptor(character)) f->ClearText();
        // The text is emptied before Tell, so the accessible text is cleared together with the
        // balloon.
        shownText[character].clear();
        Tell(character, shownText[character], false);
    }
    // The script has been shown in full: each balloon with text offers it to be read out.
    void AnnounceBalloons() {
        for (int character = 0; character < 2; ++character)
            if (!shownText[character].empty()) Tell(character, shownText[character], true);
    }
    // What a balloon shows, for screen readers.
    void Tell(int character, const std::string& text, bool announce) {
        const Form* f = Scriptor(character);
        platform::Display* display = platform::CurrentDisplay();
        if (f && display) display->SetAccessibleText(f->Window(), CharacterName(character), text, announce);
    }
    void Repaint(int character) override {
        if (Form* f = Scriptor(character)) f->Repaint();
    }
    void Hide(int character) override {
        if (Form* f = Scriptor(character)) f->Hide();
    }
    void ShowNoActivate(int kind, int character) override {
        if (Form* f = At(kind, character)) f->ShowNoActivate();
    }
    void SetTexture(int kind, int character, int id) override {
        if (Form* f = At(kind, character)) f->SetTexture(id);
    }
    void SetCurrentAlias(int kind, int character, const std::string& alias) override {
        if (Form* f = At(kind, character)) f->currentAlias = alias;
    }
    void PostToHooks(int kind, int character, uint32_t msg, uintptr_t wParam, intptr_t lParam) override {
        if (Form* f = At(kind, character)) f->PostToHooks(msg, wParam, lParam);
    }
    int32_t CurrentTexture(int kind, int character) const override {
        const Form* f = At(kind, character);
        // The same value a form has before its first texture.
        return f ? f->currentTexture : -1;
    }
    platform::Point TexturePosition(int character) const override {
        const Form* f = At(kTextureKind, character);
        if (!f) return {};
        const platform::Rect r = f->WindowRect();
        return {r.left, r.top};
    }
    void MoveEmotion(int character, int x, int y) override {
        if (Form* f = At(kEmotionKind, character)) {
            // The emotion is raised after the move because the other forms are topmost windows too
            // and could cover it.
            f->Move(x, y);
            f->Raise();
        }
    }
    void StartHideTimer(int character, uint32_t ms) override {
        // The timer belongs to the emotion form; the balloons are hidden by the player's
        // CheckAutoHide instead.
        if (Form* f = At(kEmotionKind, character)) f->StartHideTimer(ms);
    }
    int32_t LookupAlias(int kind, int character, const std::string& name) const override {
        return owner.LookupAlias(kind, character, name);
    }
    int32_t Offset(const std::string& key) const override { return owner.Offset(key); }
    uint32_t Now() const override { return TimeGetTime(); }
    // Read from the setting at each call, so a changed value counts from the next call on.
    int32_t AutoHideMs() const override { return SettingInt(DisplaySetting::ScriptorAutoHideTime); }

    FormManager& owner;
    SayPlayer player;
    std::string shownText[2];  // each balloon's characters since it was last cleared, lines apart by '\n'
    std::map<std::string, int32_t> aliases[6];  // index kind * 2 + character
    std::map<std::string, int32_t> offsets;
    bool aliasesFull[6] = {};  // the refusal of a full map has been logged
    bool offsetsFull = false;
    std::vector<std::vector<std::string>> guiMenus;  // commands of menu item ID i
    std::vector<platform::MenuItem> menuItems;
    std::vector<std::string> checkValues;  // beside menuItems: the value behind a check mark
    Services services;
};

// Keeps a copy of the struct but doesn't own what its pointers refer to; those objects must
// outlive their use here.
void FormManager::SetServices(const Services& services) { impl_->services = services; }

bool FormManager::Playing() const { return impl_->player.Playing(); }

FormManager::FormManager() : impl_(new Impl(*this)) {
    LogLine("Creating DIB Controler.");
    // Made before the forms, since each of them gets the raw pointer.
    textures_ = std::make_unique<DibController>();
    const char* const progress[3] = {"Creating Texture Forms.", "Creating Scriptor Forms.",
                                     "Creating Emotion Forms."};
    for (int kind = 0; kind < 3; ++kind) {
        LogLine(progress[kind]);
        for (int character = 0; character < 2; ++character) {
            const platform::Point home = HomeOf(kind, character);
            // The window can send messages while its Form is still being constructed. The slot in
            // forms_ is empty then, and FormMessage returns 0 for them.
            auto proc = [this, kind, character](uint32_t msg, uintptr_t wParam, intptr_t lParam) {
                return FormMessage(kind, character, msg, wParam, lParam);
            };
            forms_[kind][character] =
                std::make_unique<Form>(kFormNames[kind] + std::to_string(character), proc, kFormSize, kFormSize,
                                       home.x, home.y, textures_.get(), false);
        }
        // Has to follow the construction, because the Form constructor sets pinToWorkArea to
        // false.
        if (kind == kTextureKind) forms_[kTextureKind][0]->pinToWorkArea = true;
    }
}

FormManager::~FormManager() {
    for (int character = 0; character < 2; ++character) {
        for (int kind = 0; kind < 3; ++kind) {
            if (!forms_[kind][character]) continue;
            // Saved while the window still exists, because the position is read from it.
            forms_[kind][character]->SaveSettings();
            forms_[kind][character].reset();
        }
    }
    // The forms hold raw pointers to the textures, so these go last.
    textures_.reset();
}

// The one range check that most methods rely on: a bad kind or character gives null, and they then
// do nothing.
Form* FormManager::GetForm(int kind, int character) const {
    if (kind < 0 || kind > 2 || character < 0 || character > 1) return nullptr;
    return forms_[kind][character].get();
}

intptr_t FormManager::FormMessage(int kind, int character, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
    Form* form = GetForm(kind, character);
    if (!form) return 0;  // messages during the form's own construction
    switch (msg) {
    case platform::kWmRButtonDown:
        if (kind == kTextureKind) {
            const platform::Rect r = form->WindowRect();
            // The click position is relative to the window and the menu needs screen coordinates:
            // in a form at (1640, 0), a click at (50, 100) opens it at (1690, 100).
            const int x = r.left + static_cast<int>(lParam & 0xFFFF);
            const int y = r.top + static_cast<int>((lParam >> 16) & 0xFFFF);
            if (platform::Display* display = platform::CurrentDisplay())
                display->TrackPopupMenu(form->Window(), GuiMenuItems(), x, y);
        } else if (kind == kScriptorKind) {
            // A right click on either balloon goes through the player, whereas an emotion form
            // hides only itself.
            HideScriptorForms();
        } else {
            form->Hide();
        }
        break;
    case platform::kWmCommand:
        // The low word is the ID that AddGuiMenuItem gave to the chosen entry.
        if (kind == kTextureKind) RunGuiMenuItem(static_cast<uint32_t>(wParam & 0xFFFF));
        break;
    case platform::kWmWindowPosChanging:
        // Texture form 0 keeps its picture's bottom line on the work-area bottom of the
        // monitor its picture is on.
        if (form->pinToWorkArea && lParam != 0) {
            if (const Texture* texture = textures_->GetTexture(form->currentTexture)) {
                // lParam points to the proposed position, which is changed in place before the
                // move happens.
                auto* pos = reinterpret_cast<platform::WindowPos*>(lParam);
                platform::Display* display = platform::CurrentDisplay();
                const platform::Point middle{pos->x + texture->Width() / 2, pos->y + texture->Height() / 2};
                // With a work area ending at 1040 and a picture 300 high, y becomes 740 whatever
                // was asked for; x stays free. Since each move passes through here, dragging this
                // form only shifts it sideways.
                pos->y = (display ? display->WorkAreaAt(middle) : platform::Rect{}).bottom - texture->Height();
            }
        }
        break;
    default:
        break;
    }
    bool handled = false;
    // The messages handled above come here as well, so dragging and the hook windows see them too.
    return form->CommonMessage(msg, wParam, lParam, handled);
}

void FormManager::Say(const std::string& text) { impl_->player.Say(text); }
void FormManager::PlaybackStep() {
    // Compared with the state after the step, so the balloons are announced once, on the step that
    // ends the playback.
    const bool playing = impl_->player.Playing();
    impl_->player.Step();
    if (playing && !impl_->player.Playing()) impl_->AnnounceBalloons();
}
void FormManager::HideScriptorForms() { impl_->player.HideScriptorForms(); }
void FormManager::CheckAutoHide() { impl_->player.CheckAutoHide(); }
void FormManager::AddSayObserver(SayObserver* observer) { impl_->player.AddObserver(observer); }
void FormManager::RemoveSayObserver(SayObserver* observer) { impl_->player.RemoveObserver(observer); }

void FormManager::ShowTextureForms() {
    for (int character = 0; character < 2; ++character) impl_->ShowNoActivate(kTextureKind, character);
}

// Sets map[key] unless that adds a key beyond `limit`; the first refusal while full is logged.
template <typename Map>
bool SetBounded(Map& map, const std::string& key, typename Map::mapped_type value, size_t limit, bool& toldFull,
                const std::string& refusal) {
    // A key that is already there can still get a new value when the map is full.
    if (map.size() >= limit && map.count(key) == 0) {
        if (!toldFull) LogLimited(refusal);
        toldFull = true;
        return false;
    }
    map[key] = value;
    // Updating an existing key in a full map clears the flag as well, so the next refusal is
    // logged again.
    toldFull = false;
    return true;
}

void FormManager::SetAlias(int kind, int character, const std::string& name, int32_t id) {
    if (kind < 0 || kind > 2 || character < 0 || character > 1) return;
    // One map for each form: kind 1 with character 1 gives index 3.
    const int form = kind * 2 + character;
    SetBounded(impl_->aliases[form], name, id, kMaxTextureAliases, impl_->aliasesFull[form],
               " -> Texture alias '" + name + "' not registered: the form has " + std::to_string(kMaxTextureAliases) +
                   " aliases already.");
}

int32_t FormManager::LookupAlias(int kind, int character, const std::string& name) const {
    if (kind < 0 || kind > 2 || character < 0 || character > 1) return 0;
    const auto& map = impl_->aliases[kind * 2 + character];
    const auto it = map.find(name);
    // An unknown alias gives texture ID 0. Form::SetTexture ignores that ID if no such texture is
    // loaded.
    return it == map.end() ? 0 : it->second;
}

void FormManager::ClearAliases() {
    for (auto& map : impl_->aliases) map.clear();
    // With the maps empty again, a later refusal has to be logged anew.
    for (bool& full : impl_->aliasesFull) full = false;
}

void FormManager::ShowForm(int kind, int character) {
    if (kind < 0 || kind > 2) return;
    // Both kinds other than texture lead to the scriptor form; GetForm checks the character.
    impl_->ShowNoActivate(kind == kTextureKind ? kTextureKind : kScriptorKind, character);
}

void FormManager::SetTextureByAlias(int kind, int character, const std::string& name) {
    if (kind < 0 || kind > 2) return;
    Form* form = GetForm(kind == kTextureKind ? kTextureKind : kScriptorKind, character);
    if (!form) return;
    form->currentAlias = name;
    // The alias is looked up under the kind as given, even where the form above is the scriptor
    // form for another kind.
    form->SetTexture(LookupAlias(kind, character, name));
}

void FormManager::RegisterHookWindow(const std::string& kindWord, int character, platform::WindowHandle handle) {
    if (character < 0 || character > 1) character = 0;
    const int kind = KindOfWord(kindWord);
    Form* form = GetForm(kind, character);
    // Reached with an unknown kind word, whose kind is -1.
    if (!form) {
        LogLine(" -> Failure.");
        return;
    }
    form->hookWindows.push_back(handle);
    LogLimited(" -> Registered " + kindWord + std::to_string(character) + " THook for HWND " +
               std::to_string(handle) + ".");
}

void FormManager::PruneHooks() {
    platform::Display* display = platform::CurrentDisplay();
    if (!display) return;
    for (int kind = 0; kind < 3; ++kind) {
        for (int character = 0; character < 2; ++character) {
            Form* form = GetForm(kind, character);
            if (!form) continue;
            auto& hooks = form->hookWindows;
            for (auto it = hooks.begin(); it != hooks.end(); ++it) {
                // Erasing invalidates the iterator, so the loop stops after one dead window for
                // each form; further ones go on later calls. Handles of 0 are kept.
                if (*it != 0 && !display->IsWindow(*it)) {
                    hooks.erase(it);
                    break;
                }
            }
        }
    }
}

void FormManager::SetOffset(std::string kindWord, const std::string& textureId, int32_t x, int32_t y) {
    // Emotion offsets are stored under "2" instead of the word: emotion, texture 5, offset (10,
    // -4) becomes "25x" = 10 and "25y" = -4. Lookups must build their keys the same way.
    if (kindWord == "emotion") kindWord = "2";
    // Each offset is two entries (x and y).
    const std::string refusal = " -> Offset of '" + kindWord + " " + textureId + "' not registered: there are " +
                                std::to_string(kMaxGuiOffsets) + " offsets already.";
    // Only x is checked against the limit. Entries are added in pairs and the limit is even, so
    // where a new x fits, its y does too; when x is refused, y is not stored either.
    if (SetBounded(impl_->offsets, kindWord + textureId + "x", x, 2 * kMaxGuiOffsets, impl_->offsetsFull, refusal))
        impl_->offsets[kindWord + textureId + "y"] = y;
}

int32_t FormManager::Offset(const std::string& key) const {
    const auto it = impl_->offsets.find(key);
    // An offset that was never registered counts as 0, so it shifts nothing.
    return it == impl_->offsets.end() ? 0 : it->second;
}

void FormManager::AddGuiMenuItem(const std::string& caption, const std::string& commands,
                                 const std::string& checkValue) {
    // Separators count towards the limit as well.
    if (impl_->menuItems.size() >= kMaxGuiMenuItems) {
        LogLimited(" -> Menu entry '" + caption + "' not added: the menu has " + std::to_string(kMaxGuiMenuItems) +
                   " entries already.");
        return;
    }
    platform::MenuItem item;
    if (caption == "-") {
        item.separator = true;
        impl_->menuItems.push_back(item);
        // checkValues needs an entry for separators too, because GuiMenuItems reads it by the
        // position in menuItems.
        impl_->checkValues.emplace_back();
        return;
    }
    TextList pieces;
    SplitTokens(pieces, commands, ';', true);
    std::vector<std::string> list;
    for (int32_t i = 0; i < pieces.Count(); ++i) {
        std::string command = pieces.GetString(i);
        TrimSpaces(command);
        list.push_back(command);
    }
    // The ID is the index in guiMenus, where separators have no entry. For the entries A, "-", B
    // the IDs of A and B are 0 and 1, although B is third in the menu.
    item.id = static_cast<uint32_t>(impl_->guiMenus.size());
    item.caption = caption;
    impl_->guiMenus.push_back(std::move(list));
    impl_->menuItems.push_back(item);
    impl_->checkValues.push_back(checkValue);
}

void FormManager::ClearGuiMenu() {
    // The three lists are emptied together, since positions and IDs tie them to each other; new
    // IDs start from 0 again.
    impl_->guiMenus.clear();
    impl_->menuItems.clear();
    impl_->checkValues.clear();
}

std::vector<platform::MenuItem> FormManager::GuiMenuItems() const {
    // Works on a copy, so the check marks are worked out afresh each time the menu opens.
    std::vector<platform::MenuItem> items = impl_->menuItems;
    for (size_t i = 0; i < items.size(); ++i) {
        const std::string& name = impl_->checkValues[i];
        if (name.empty()) continue;
        std::string value;
        items[i].checkable = true;
        const VariableReader* variables = impl_->services.variables;
        // Only the exact text "1" sets the mark; a variable that can't be read leaves the entry
        // checkable but unchecked.
        items[i].checked = variables && variables->Read(name, &value) && value == "1";
    }
    return items;
}

void FormManager::RunGuiMenuItem(uint32_t id) {
    // The menu may have been cleared or shortened since the entry was shown.
    if (id >= impl_->guiMenus.size()) return;
    // A copy: a command may change the menu (unregisterguimenu) while the list runs.
    const std::vector<std::string> commands = impl_->guiMenus[id];
    CommandRunner* runner = impl_->services.commands;
    if (!runner) return;
    for (const std::string& command : commands) runner->Run(command, nullptr, true);
}

void FormManager::MoveHome() {
    // Emotion forms are left out; MoveEmotion places them during a script.
    for (int kind = kTextureKind; kind <= kScriptorKind; ++kind) {
        for (int character = 0; character < 2; ++character) {
            const platform::Point home = HomeOf(kind, character);
            // For texture form 0 the pinning in FormMessage may still change y.
            if (Form* form = GetForm(kind, character)) form->Move(home.x, home.y);
        }
    }
    const platform::Rect area = WorkArea();
    // Told only after the forms have moved, with the work area read above.
    if (FormManagerEvents* events = impl_->services.events) events->MovedHome(area);
}

void FormManager::SetAlpha(int kind, int alpha) {
    for (int character = 0; character < 2; ++character)
        if (Form* form = GetForm(kind, character)) form->SetAlpha(alpha);
}

void FormManager::Restore() { ShowTextureForms(); }

void FormManager::Minimize() {
    for (int character = 0; character < 2; ++character) {
        Form* form = GetForm(kTextureKind, character);
        // The balloon is hidden only where a character has no texture form.
        if (!form) form = GetForm(kScriptorKind, character);
        if (form) form->Hide();
    }
}

std::string FormManager::CurrentAlias(const std::string& kindWord, int character) const {
    const Form* form = GetForm(KindOfWord(kindWord), character == 0 ? 0 : 1);
    return form ? form->currentAlias : std::string();
}

// kind is used as an index without a check, so callers must pass one of the three kinds.
void FormManager::RunSetAutoexec(int kind) {
    static const char* const banners[3] = {"Executing Texture 'autoexec.txt'.",
                                           "Executing Scriptor Texture 'autoexec.txt'.",
                                           "Executing Emotion Texture 'autoexec.txt'."};
    LogLine(banners[kind]);
    // With the default setting, the texture kind runs resource/texture/default/autoexec.txt.
    // Without a file runner only the banner is logged.
    if (CommandFileRunner* files = impl_->services.files)
        files->RunFile(FindPath(std::string("resource/") + kKindWords[kind] + "/" + Setting(kSetNames[kind]) +
                                "/autoexec.txt"));
    if (kind != kTextureKind) return;
    // Re-placing applies texture form 0's pinning to its new picture.
    for (int character = 0; character < 2; ++character) {
        if (Form* form = GetForm(kTextureKind, character)) {
            const platform::Rect r = form->WindowRect();
            form->Move(r.left, r.top);
        }
    }
}

// Clearing has to come before the autoexec files run, or it would wipe the textures and aliases
// that they register. Offsets, hooks and the menu are not cleared here. The event is sent last,
// when all three files have been handed to the runner.
void FormManager::ApplyTextureSets() {
    textures_->ClearTextures();
    if (TextureUser* user = impl_->services.textureUser) user->TexturesCleared();
    ClearAliases();
    RunSetAutoexec(kScriptorKind);
    RunSetAutoexec(kEmotionKind);
    RunSetAutoexec(kTextureKind);
    if (FormManagerEvents* events = impl_->services.events) events->TextureSetsApplied();
}

void ChangeTextureSets(int kind, const std::string& set, const std::string& emotionSet,
                       const std::string& scriptorSet) {
    if (kind < 0 || kind > 2) return;
    // Tested before any setting is written, so an unknown name leaves the current sets in use.
    if (!TextureSetExists(kKindWords[kind], set)) {
        LogLimited(" -> Directory '" + set + "' is not exists.");
        return;
    }
    Setting(kSetNames[kind]) = set;
    if (kind == kTextureKind) {
        // An empty name keeps the current set of that kind.
        if (!emotionSet.empty()) Setting(DisplaySetting::EmotionTextureName) = emotionSet;
        if (!scriptorSet.empty()) Setting(DisplaySetting::ScriptorTextureName) = scriptorSet;
    }
    // All three kinds are applied again even if one name changed, because ClearTextures is called
    // for the shared textures. Without a manager only the settings change.
    if (formManager) formManager->ApplyTextureSets();
}
