/*
 * Translates between key events and the character strings that stand for keys. KindOf reads an
 * event's characters, plus Shift for Tab, into a KeyKind; KeyPress goes the other way and builds a
 * key-down event with a key code to match. Neither keeps any state.
 */
#include "appkit/Events.h"

#include <cctype>

namespace AppKit {
namespace {

// The window system's virtual key codes of the keys this layer tells apart.
uint16_t KeyCodeFor(const std::string& characters) {
  if (characters == kReturnCharacter) return 36;
  if (characters == kTabCharacter || characters == kBackTabCharacter) return 48;
  if (characters == " ") return 49;
  if (characters == kBackspaceCharacter) return 51;
  if (characters == kEscapeCharacter) return 53;
  if (characters == kEnterCharacter) return 76;
  // Letters and other text share code 0, so the code alone does not tell them apart.
  return 0;
}

}  // namespace

KeyKind KindOf(const KeyEvent& event) {
  const std::string& c = event.characters;
  // The named keys must be matched before the control-character test below, which would turn them
  // into Other.
  if (c == kTabCharacter)
    return (event.modifierFlags & kShiftKeyMask) ? KeyKind::BackTab : KeyKind::Tab;
  if (c == kBackTabCharacter) return KeyKind::BackTab;
  if (c == kReturnCharacter || c == kEnterCharacter) return KeyKind::Return;
  if (c == kEscapeCharacter) return KeyKind::Escape;
  if (c == kBackspaceCharacter || c == "\b") return KeyKind::Backspace;
  if (c.empty()) return KeyKind::Other;
  const auto first = static_cast<unsigned char>(c[0]);
  if (first < 0x20 || first == 0x7f) return KeyKind::Other;
  // The function keys (arrows and the like) type characters in U+F700-U+F8FF.
  if (first == 0xEF && c.size() >= 2 && (static_cast<unsigned char>(c[1]) & 0xFC) == 0x9C) {
    return KeyKind::Other;
  }
  return KeyKind::Text;
}

KeyEvent KeyPress(const std::string& characters, uint64_t modifierFlags) {
  std::string typed = characters;
  if ((modifierFlags & kShiftKeyMask) != 0) {
    // The cast matters: toupper is undefined for negative values, which bytes of non-ASCII text
    // can be where char is signed.
    for (char& ch : typed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  std::optional<KeyEvent> event =
      MakeKeyEvent(EventType::KeyDown, 0, 0, modifierFlags, SystemUptime(), 0, typed, characters,
                   false, KeyCodeFor(characters));
  return event ? *event : KeyEvent{};
}

}  // namespace AppKit
