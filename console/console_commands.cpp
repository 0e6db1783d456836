/*
 * Changes how the console and character forms look and shows or hides the console, driven by typed
 * commands. The handlers take their words from args, fetch the console forms anew on each call and
 * do nothing for a form that does not exist. Target and attribute pairs that match no branch are
 * ignored without a message.
 */
#include "console/console_commands.h"

#include <cstdint>

#include "base/text.h"
#include "console/console_input.h"
#include "console/console_log.h"
#include "display/form.h"
#include "display/form_manager.h"

namespace {

// R, G and B are words 3 to 5 and go into the low, middle and high byte: 255 128 0 gives 255 +
// 32768 + 0 = 33023. The mask keeps each channel in its byte, so 256 becomes 0.
uint32_t ColorOf(const CommandArgs& args) {
    auto channel = [&](int i) { return static_cast<uint32_t>(Atoi(args[i])) & 0xFFu; };
    return channel(3) + 256u * channel(4) + 65536u * channel(5);
}

void ConsoleColor(bool back, uint32_t color) {
    for (Form* form : {ConsoleOutputForm(), ConsoleInputForm()}) {
        if (!form) continue;
        if (back) {
            form->SetBackColor(color);
        } else {
            form->SetFontColor(color);
        }
        // The edit line keeps colours of its own, which a plain Redraw would leave unchanged.
        if (form == ConsoleInputForm()) {
            RefreshConsoleInput();
        } else {
            form->Redraw();
        }
    }
}

// setguiattribute console alpha A | console backcolor|fontcolor R G B | scriptor|texture alpha A
void SetGuiAttribute(const CommandArgs& args) {
    const std::string& target = args[1];
    const std::string& attribute = args[2];
    if (target == "console" && attribute == "alpha") {
        for (Form* form : {ConsoleOutputForm(), ConsoleInputForm()}) {
            if (form) form->SetAlpha(Atoi(args[3]));
        }
    } else if (target == "console" && (attribute == "backcolor" || attribute == "fontcolor")) {
        ConsoleColor(attribute == "backcolor", ColorOf(args));
    } else if ((target == "scriptor" || target == "texture") && attribute == "alpha" && formManager) {
        formManager->SetAlpha(target == "scriptor" ? kScriptorKind : kTextureKind, Atoi(args[3]));
    }
}

// Shows the console when its output window is hidden, hides it otherwise.
void Hide(const CommandArgs&) {
    // Only the output window decides; without one the console is shown.
    Form* output = ConsoleOutputForm();
    if (output && output->IsVisible()) {
        HideConsole();
    } else {
        ShowConsole();
    }
}

constexpr CommandSpec kCommands[] = {
    {"setguiattribute", SetGuiAttribute, 5, "TARGET ATTRIBUTE VALUE..."},
    {"hide", Hide, 0, ""},
};

}  // namespace

CommandTable ConsoleCommandTable() { return kCommands; }
