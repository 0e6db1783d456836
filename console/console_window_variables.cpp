/*
 * Publishes the console's colours and translucency as read-only variables. Each getter asks for
 * the output window when it is called, so the value follows later changes and the window may come
 * and go.
 */
#include "console/console_window_variables.h"

#include <cstdint>
#include <string>

#include "console/console_log.h"
#include "display/form.h"

namespace {

// Takes the Form getter as a member pointer, so both colours share one null check; without a
// window the value is "0".
std::string ConsoleValue(uint32_t (Form::*color)() const) {
    Form* console = ConsoleOutputForm();
    return console ? std::to_string((console->*color)()) : "0";
}

const VariableSpec kVariables[] = {
    ReadOnlyVariable("sc_gui_consolebackcolor",
                     [](const std::string&, const std::string&) { return ConsoleValue(&Form::BackColor); }),
    ReadOnlyVariable("sc_gui_consolefontcolor",
                     [](const std::string&, const std::string&) { return ConsoleValue(&Form::FontColor); }),
    ReadOnlyVariable("sc_gui_consolealpha",
                     [](const std::string&, const std::string&) {
                         Form* console = ConsoleOutputForm();
                         // 255, fully opaque, stands in when there is no window.
                         return console ? std::to_string(console->Alpha()) : std::string("255");
                     }),
};

}  // namespace

VariableTable ConsoleWindowVariableTable() { return kVariables; }
