/*
 * Holds the values of the display settings and builds the console's variable table from them, with
 * read-only views computed from the forms at each read. The settings list is expanded once for the
 * defaults and once for the table rows.
 */
#include "display/display_variables.h"

#include <string>

#include "base/text.h"
#include "display/form.h"
#include "display/form_manager.h"

namespace {

// The enum expands the same list, so a DisplaySetting is also the index of its value here.
std::string values[] = {TAVIK_DISPLAY_SETTINGS(TAVIK_SETTING_DEFAULT)};

Form* CharacterForm(int kind) { return formManager ? formManager->GetForm(kind, 0) : nullptr; }

// Without a form the answer is fully opaque.
std::string FormAlpha(Form* form) { return form ? std::to_string(form->Alpha()) : "255"; }

#define DISPLAY_SPEC(...) TAVIK_SETTING_SPEC(DisplaySetting, values, __VA_ARGS__)
const VariableSpec kVariables[] = {
    TAVIK_DISPLAY_SETTINGS(DISPLAY_SPEC)
    ReadOnlyVariable("sc_gui_scriptoralpha",
                     [](const std::string&, const std::string&) { return FormAlpha(CharacterForm(kScriptorKind)); }),
    ReadOnlyVariable("sc_gui_texturealpha",
                     [](const std::string&, const std::string&) { return FormAlpha(CharacterForm(kTextureKind)); }),
    // sc_currenttexturealias KIND CHARACTER: the alias the form shows.
    ReadOnlyVariable("sc_currenttexturealias",
                     [](const std::string& kind, const std::string& character) {
                         // Any number but 0 means character 1.
                         return formManager ? formManager->CurrentAlias(kind, Atoi(character) == 0 ? 0 : 1)
                                            : std::string();
                     }),
};
#undef DISPLAY_SPEC

}  // namespace

// A reference, so that callers such as ChangeTextureSets can assign through it.
std::string& Setting(DisplaySetting id) { return values[static_cast<size_t>(id)]; }

int32_t SettingInt(DisplaySetting id) { return Atoi(Setting(id)); }

VariableTable DisplayVariableTable() { return kVariables; }
