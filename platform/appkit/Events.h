// Mouse events as the window layer hands them to views, and the key events of the application
// (AppKit::KeyEvent, Application.h) as views read them. Locations are in the window's content
// coordinates (top-left origin).
//
// Keys are told apart by their characters, as the window system's are: Tab "\t" (Shift-Tab also
// "\x19"), Return "\r" (Enter "\x03"), Escape "\x1b", Backspace "\x7f"; text keys carry what they
// type.
#pragma once

#include <cstdint>
#include <string>

#include "appkit/Application.h"
#include "appkit/Geometry.h"

namespace AppKit {

struct MouseEvent {
  Point location;
  uint64_t modifierFlags = 0;
};

inline constexpr const char* kTabCharacter = "\t";
inline constexpr const char* kBackTabCharacter = "\x19";
inline constexpr const char* kReturnCharacter = "\r";
inline constexpr const char* kEnterCharacter = "\x03";
inline constexpr const char* kEscapeCharacter = "\x1b";
inline constexpr const char* kBackspaceCharacter = "\x7f";

enum class KeyKind { Text, Tab, BackTab, Return, Escape, Backspace, Other };

// What a key does, from its characters and modifiers.
KeyKind KindOf(const KeyEvent& event);

// A key-down event typing `characters` (with Shift, ASCII letters come upper-cased and
// charactersIgnoringModifiers keeps them as given). Invalid UTF-8 types nothing.
KeyEvent KeyPress(const std::string& characters, uint64_t modifierFlags = 0);

}  // namespace AppKit
