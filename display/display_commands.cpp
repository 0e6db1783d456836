/*
 * Turns the console's display commands into calls on the global form manager, or on
 * ChangeTextureSets for the three commands that switch texture sets. A handler takes its words by
 * position, from args[1] for the first word after the command, converts numbers with Atoi and
 * passes the rest on as text. The handlers that need the form manager do nothing while there is
 * none, and checks of kind and character are mostly left to it. The table ties the command words
 * to the handlers and is what DisplayCommandTable hands out.
 */
#include "display/display_commands.h"

#include "base/text.h"
#include "base/log.h"
#include "display/form_manager.h"
#include "support/paths.h"

namespace {

void Say(const std::string& script) {
    if (formManager) formManager->Say(script);
}

void Break(const CommandArgs&) {
    // Break has no call of its own in the form manager: an empty script takes the same path as
    // say.
    Say("");
    LogLine(" -> Broken.");
}

void Home(const CommandArgs&) {
    if (formManager) formManager->MoveHome();
}

// registerhookhwnd KIND CHARACTER HWND; a character other than 0 or 1 is 0.
void RegisterHookHwnd(const CommandArgs& args) {
    const std::string& name = args[1];
    int character = Atoi(args[2]);
    if (character < 0 || character > 1) character = 0;
    // The step through uint32_t stops a negative number from being sign-extended if the handle
    // type is wider: -1 becomes 0xFFFFFFFF.
    const auto window = static_cast<platform::WindowHandle>(static_cast<uint32_t>(Atoi(args[3])));
    if (formManager) formManager->RegisterHookWindow(name, character, window);
}

void RegisterGuiMenu(const CommandArgs& args) {
    const std::string& caption = args[1];
    const std::string& commands = args[2];
    // Names the variable whose value "1" puts a check mark beside the entry; when empty, the entry
    // has no check mark.
    const std::string& checkValue = args[3];
    if (formManager) formManager->AddGuiMenuItem(caption, commands, checkValue);
}

void UnregisterGuiMenu(const CommandArgs&) {
    if (formManager) formManager->ClearGuiMenu();
}

void RegisterGuiOffset(const CommandArgs& args) {
    const std::string& kindWord = args[1];
    // SetOffset takes this word as a texture ID and makes it part of the offset's key, so it stays
    // text.
    const std::string& character = args[2];
    const int dx = Atoi(args[3]), dy = Atoi(args[4]);
    if (formManager) formManager->SetOffset(kindWord, character, dx, dy);
}

void ShowForm(const CommandArgs& args) {
    const int kind = Atoi(args[1]), character = Atoi(args[2]);
    if (formManager) formManager->ShowForm(kind, character);
}

void SetTexture(const CommandArgs& args) {
    const int kind = Atoi(args[1]), character = Atoi(args[2]);
    const std::string& alias = args[3];
    if (formManager) formManager->SetTextureByAlias(kind, character, alias);
}

void RegisterTextureAlias(const CommandArgs& args) {
    const int kind = Atoi(args[1]), character = Atoi(args[2]);
    const std::string& alias = args[3];
    const int textureId = Atoi(args[4]);
    if (formManager) formManager->SetAlias(kind, character, alias, textureId);
}

void LoadTexture(const CommandArgs& args) {
    const int textureId = Atoi(args[1]);
    const std::string& file = args[2];
    if (formManager) formManager->Textures().LoadTexture(textureId, FindPath(file));
}

// The number in a row counts the optional words too: registerguimenu has 3 although CHECKVARIABLE
// may be left out.
constexpr CommandSpec kCommands[] = {
    {"say", [](const CommandArgs& args) { Say(args[1]); }, 1, "SCRIPT"},
    {"break", Break, 0, ""},
    {"home", Home, 0, ""},
    {"registerhookhwnd", RegisterHookHwnd, 3, "KIND CHARACTER HWND"},
    {"registerguimenu", RegisterGuiMenu, 3, "CAPTION COMMANDS [CHECKVARIABLE]", kDefinesCommandLines},
    {"unregisterguimenu", UnregisterGuiMenu, 0, ""},
    {"registerguioffset", RegisterGuiOffset, 4, "KIND TEXTUREID DX DY"},
    {"showform", ShowForm, 2, "KIND CHARACTER"},
    {"settexture", SetTexture, 3, "KIND CHARACTER ALIAS"},
    {"registertexturealias", RegisterTextureAlias, 4, "KIND CHARACTER ALIAS TEXTUREID"},
    {"loadtexture", LoadTexture, 2, "TEXTUREID FILE"},
    // changetextureset SET [EMOTIONSET [SCRIPTORSET]]; the others take one kind's SET.
    {"changetextureset",
     [](const CommandArgs& args) { ChangeTextureSets(kTextureKind, args[1], args[2], args[3]); }, 3,
     "SET [EMOTIONSET [SCRIPTORSET]]"},
    {"changescriptortextureset", [](const CommandArgs& args) { ChangeTextureSets(kScriptorKind, args[1]); }, 1,
     "SET"},
    {"changeemotiontextureset", [](const CommandArgs& args) { ChangeTextureSets(kEmotionKind, args[1]); }, 1,
     "SET"},
};

}  // namespace

CommandTable DisplayCommandTable() { return kCommands; }
