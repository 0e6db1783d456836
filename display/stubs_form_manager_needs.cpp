// PLACEHOLDER: what the forms manager calls in areas that have not landed yet (console
// variables, command files, the start-up banners, the console input window). Delete each
// definition when its real one is merged.
#include <string>

#include "console/console_input.h"
#include "core/app.h"
#include "core/console_variables.h"
#include "core/text.h"

const std::string& CVar(const std::string&) {
    static const std::string empty;
    return empty;
}
void SetCVar(const std::string&, const std::string&) {}
int32_t CVarInt(const std::string& name) { return Atoi(CVar(name)); }
void RunCommandFile(const std::string&) {}
void LogTextureSetBanners() {}
Form* ConsoleInputForm() { return nullptr; }
