/*
 * Translates keys between Qt's key codes, Win32 virtual keys, and the keysyms and keycodes of X.
 * Keys typed into a window go from Qt to Win32 numbers, with their modifiers as separate bits. Hot
 * keys go the other way in two steps, from virtual key to keysym and from there to a keycode in
 * the server's current mapping. On that path 0 means no key and is passed along, while the Qt side
 * answers 0xFF. Nothing is cached: each lookup of a keycode or of the lock modifiers waits for the
 * server's reply.
 */
#include "platform/x11/x11_keys.h"

#include <cstdlib>

#include "platform/messages.h"

namespace platform::x11 {
namespace {

constexpr uint32_t kKeysymNumLock = 0xFF7F;

// Punctuation of a US keyboard to the Win32 key that carries it (shifted or not).
uint32_t PunctuationKey(int qtKey) {
    // Qt names a key by the character it gives, so a colon and a semicolon arrive as different
    // codes though one key carries both. Zero tells VirtualKeyOf that there is no match.
    switch (qtKey) {
        case Qt::Key_Semicolon: case Qt::Key_Colon: return 0xBA;
        case Qt::Key_Equal: case Qt::Key_Plus: return 0xBB;
        case Qt::Key_Comma: case Qt::Key_Less: return 0xBC;
        case Qt::Key_Minus: case Qt::Key_Underscore: return 0xBD;
        case Qt::Key_Period: case Qt::Key_Greater: return 0xBE;
        case Qt::Key_Slash: case Qt::Key_Question: return 0xBF;
        case Qt::Key_QuoteLeft: case Qt::Key_AsciiTilde: return 0xC0;
        case Qt::Key_BracketLeft: case Qt::Key_BraceLeft: return 0xDB;
        case Qt::Key_Backslash: case Qt::Key_Bar: return 0xDC;
        case Qt::Key_BracketRight: case Qt::Key_BraceRight: return 0xDD;
        case Qt::Key_Apostrophe: case Qt::Key_QuoteDbl: return 0xDE;
        // The shifted digit row goes back to its digits, so Shift+1, which arrives as an
        // exclamation mark, is still '1' (0x31).
        case Qt::Key_Exclam: return '1';
        case Qt::Key_At: return '2';
        case Qt::Key_NumberSign: return '3';
        case Qt::Key_Dollar: return '4';
        case Qt::Key_Percent: return '5';
        case Qt::Key_AsciiCircum: return '6';
        case Qt::Key_Ampersand: return '7';
        case Qt::Key_Asterisk: return '8';
        case Qt::Key_ParenLeft: return '9';
        case Qt::Key_ParenRight: return '0';
        default: return 0;
    }
}

}  // namespace

uint32_t VirtualKeyOf(int qtKey) {
    // Qt and Win32 both use the ASCII codes of capitals and digits, so these pass unchanged.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<uint32_t>(qtKey);  // 0x41..
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<uint32_t>(qtKey);  // 0x30..
    // Both number the function keys in one run: F5 is 0x70 + 4 = 0x74.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70u + static_cast<uint32_t>(qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Return: case Qt::Key_Enter: return kVkReturn;
        // Qt reports Shift+Tab as Backtab; the shift shows only in the modifier bits.
        case Qt::Key_Tab: case Qt::Key_Backtab: return kVkTab;
        case Qt::Key_Up: return kVkUp;
        case Qt::Key_Down: return kVkDown;
        case Qt::Key_Left: return kVkLeft;
        case Qt::Key_Right: return kVkRight;
        case Qt::Key_Home: return kVkHome;
        case Qt::Key_End: return kVkEnd;
        case Qt::Key_Space: return kVkSpace;
        case Qt::Key_Control: return kVkControl;
        case Qt::Key_Backspace: return 0x08;
        case Qt::Key_Shift: return 0x10;
        case Qt::Key_Alt: return 0x12;
        case Qt::Key_CapsLock: return 0x14;
        case Qt::Key_Escape: return 0x1B;
        case Qt::Key_PageUp: return 0x21;
        case Qt::Key_PageDown: return 0x22;
        case Qt::Key_Insert: return 0x2D;
        case Qt::Key_Delete: return 0x2E;
        default: break;
    }
    uint32_t punctuation = PunctuationKey(qtKey);
    return punctuation ? punctuation : 0xFF;
}

// Other modifiers, such as Meta or the keypad flag, are dropped.
intptr_t KeyModifiersOf(Qt::KeyboardModifiers modifiers) {
    intptr_t bits = 0;
    if (modifiers & Qt::ControlModifier) bits |= kKeyModControl;
    if (modifiers & Qt::ShiftModifier) bits |= kKeyModShift;
    if (modifiers & Qt::AltModifier) bits |= kKeyModAlt;
    return bits;
}

uint32_t KeysymOfVirtualKey(uint32_t vk) {
    // A letter key carries the small letter in its unshifted column, which KeycodeOf searches
    // first: 'A' (0x41) becomes 0x61.
    if (vk >= 'A' && vk <= 'Z') return vk + ('a' - 'A');
    if (vk >= '0' && vk <= '9') return vk;
    // The keysyms run on without gaps too: F5, 0x74, gives 0xFFBE + 4 = 0xFFC2.
    if (vk >= 0x70 && vk <= 0x87) return 0xFFBE + (vk - 0x70);  // F1..F24
    switch (vk) {
        case kVkSpace: return 0x0020;
        case kVkReturn: return 0xFF0D;
        case kVkTab: return 0xFF09;
        case kVkHome: return 0xFF50;
        case kVkLeft: return 0xFF51;
        case kVkUp: return 0xFF52;
        case kVkRight: return 0xFF53;
        case kVkDown: return 0xFF54;
        case kVkEnd: return 0xFF57;
        // Keys not listed, Escape and punctuation among them, can't become hot keys:
        // RegisterHotKey returns false for them.
        default: return 0;
    }
}

xcb_keycode_t KeycodeOf(xcb_connection_t* connection, uint32_t keysym) {
    if (keysym == 0) return 0;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    uint8_t first = setup->min_keycode;
    // X keycodes lie within 8 to 255, so the count is at most 248 and fits the byte.
    auto count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_get_keyboard_mapping_reply_t* reply =
        xcb_get_keyboard_mapping_reply(connection, xcb_get_keyboard_mapping(connection, first, count), nullptr);
    if (!reply) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    // The table has one row of perCode keysyms for each keycode. With first = 8 and 7 columns,
    // keycode 38 is row 30 and its unshifted keysym is at index 210.
    int perCode = reply->keysyms_per_keycode;
    xcb_keycode_t found = 0;
    // Prefer a key that gives the keysym unshifted (column 0), then any column.
    for (int column = 0; column < perCode && found == 0; ++column) {
        for (int code = 0; code < count; ++code) {
            if (syms[code * perCode + column] == keysym) {
                // The break leaves only the inner loop; the outer one ends because found is no
                // longer 0, which no real keycode is.
                found = static_cast<xcb_keycode_t>(first + code);
                break;
            }
        }
    }
    // syms points into the reply, so the free waits until the search is over.
    std::free(reply);
    return found;
}

uint16_t LockModifierMasks(xcb_connection_t* connection) {
    uint16_t numLock = 0;
    xcb_keycode_t numLockCode = KeycodeOf(connection, kKeysymNumLock);
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    // Unused slots of the modifier table hold 0, so an unknown Num Lock keycode of 0 would match
    // one of them and name a wrong modifier.
    if (reply && numLockCode != 0) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
        int perModifier = reply->keycodes_per_modifier;
        // The eight rows stand in the order of the mask bits, Shift first: a hit in row 4 gives 1
        // << 4 = 0x10, which is Mod2.
        for (int modifier = 0; modifier < 8 && numLock == 0; ++modifier)
            for (int i = 0; i < perModifier; ++i)
                if (codes[modifier * perModifier + i] == numLockCode) numLock = static_cast<uint16_t>(1u << modifier);
    }
    std::free(reply);
    return static_cast<uint16_t>(XCB_MOD_MASK_LOCK | (numLock ? numLock : static_cast<uint16_t>(XCB_MOD_MASK_2)));
}

}  // namespace platform::x11
