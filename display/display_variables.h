// The console variables of the characters: the texture sets and their authors, how long a
// balloon stays, and read-only views of the forms' translucency and current textures.
#pragma once

#include <cstdint>
#include <string>

#include "base/variables.h"

#define TAVIK_DISPLAY_SETTINGS(X)                                                                            \
    X(TextureName, "sv_texturename", "default", "sv_texturename", 3, kSaved)                               \
    X(EmotionTextureName, "sv_emotiontexturename", "default", "sv_emotiontexturename", 5, kSaved)          \
    X(ScriptorTextureName, "sv_scriptortexturename", "default", "sv_scriptortexturename", 4, kSaved)       \
    X(TextureAuthor, "sv_textureauthor", "", nullptr, 0, kVariablePlain)                                   \
    X(EmotionTextureAuthor, "sv_emotiontextureauthor", "", nullptr, 0, kVariablePlain)                     \
    X(ScriptorTextureAuthor, "sv_scriptortextureauthor", "", nullptr, 0, kVariablePlain)                   \
    X(ScriptorAutoHideTime, "sv_scriptorautohidetime", "8000", "sv_scriptorclosetime", 6, kSaved)

enum class DisplaySetting { TAVIK_DISPLAY_SETTINGS(TAVIK_SETTING_ID) };

std::string& Setting(DisplaySetting id);
int32_t SettingInt(DisplaySetting id);  // atoi of the value

// The sv_ settings above, in their order, then the sc_ views of the characters' forms.
VariableTable DisplayVariableTable();
