/*
 * Checks that a text is one well-formed JSON object and picks values out of it in the same pass.
 * Wanted names are registered first, then Top walks the text by recursive descent, with the cursor
 * pos_ shared by the steps and moving forward as they accept bytes. A step that returns false
 * leaves the cursor where it stopped, so a failure anywhere ends the scan: there is no
 * backtracking, and an object serves for one run.
 */
#include "update/JsonScan.h"

#include <cstring>

namespace Glasswing {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void JsonScan::Want(const std::string& name) { fields_.push_back(Field{name, false, false, {}}); }

void JsonScan::SkipWhiteSpace() {
  while (pos_ < end_ && (*pos_ == ' ' || *pos_ == '\t' || *pos_ == '\n' || *pos_ == '\r')) ++pos_;
}

bool JsonScan::Top() {
  SkipWhiteSpace();
  if (!Object(true)) return false;
  SkipWhiteSpace();
  return pos_ == end_;
}

bool JsonScan::Object(bool topLevel) {
  // The outermost object enters with depth_ 0; with 16 levels open, a 17th finds 16 here and
  // fails. Failing returns don't lower depth_ again, as the scan is over by then.
  if (depth_++ >= kMaxDepth) return false;
  if (pos_ == end_ || *pos_ != '{') return false;
  ++pos_;
  SkipWhiteSpace();
  if (pos_ < end_ && *pos_ == '}') {
    ++pos_;
    --depth_;
    return true;
  }
  for (;;) {
    SkipWhiteSpace();
    std::string key;
    if (!String(&key)) return false;
    SkipWhiteSpace();
    if (pos_ == end_ || *pos_ != ':') return false;
    ++pos_;
    SkipWhiteSpace();
    Field* field = nullptr;
    if (topLevel) {
      for (Field& f : fields_) {
        if (f.name == key) {
          field = &f;
          break;
        }
      }
    }
    if (field != nullptr) {
      if (field->found) return false;  // a wanted key may appear only once
      field->value.clear();
      if (pos_ < end_ && *pos_ == '"') {
        if (!String(&field->value)) return false;
        field->isString = true;
      } else if (pos_ < end_ && (*pos_ == '-' || IsDigit(*pos_))) {
        if (!Number(&field->value)) return false;
        field->isString = false;
      } else {
        // A wanted key with true, false, null, an array or an object as its value fails the whole
        // scan.
        return false;
      }
      field->found = true;
    } else if (!Value()) {
      return false;
    }
    SkipWhiteSpace();
    if (pos_ == end_) return false;
    if (*pos_ == ',') {
      ++pos_;
      continue;
    }
    if (*pos_ == '}') {
      ++pos_;
      --depth_;
      return true;
    }
    return false;
  }
}

bool JsonScan::String(std::string* out) {
  if (pos_ == end_ || *pos_ != '"') return false;
  ++pos_;
  for (;;) {
    if (pos_ == end_) return false;
    const unsigned char c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (end_ - pos_ < 2) return false;
      const char e = pos_[1];
      // strchr also finds the terminating NUL of its list, so a NUL byte after the backslash has
      // to be excluded separately.
      if (std::strchr("\"/\\bfnrt", e) != nullptr && e != '\0') {
        pos_ += 2;
      } else if (e == 'u') {
        if (end_ - pos_ < 6) return false;
        for (int i = 2; i < 6; ++i) {
          if (!IsHex(pos_[i])) return false;
        }
        pos_ += 6;
      } else {
        return false;
      }
      if (out != nullptr) out->push_back('?');
      continue;
    }
    if (out != nullptr) out->push_back(c >= 0x80 ? '?' : static_cast<char>(c));
    ++pos_;
  }
}

bool JsonScan::Number(std::string* out) {
  const char* start = pos_;
  if (pos_ < end_ && *pos_ == '-') ++pos_;
  if (pos_ == end_) return false;
  // Nothing may follow a leading zero except a fraction or an exponent: in 01 the scan stops after
  // the 0, and the caller then rejects the 1 where it expects a comma or a closing bracket.
  if (*pos_ == '0') {
    ++pos_;
  } else if (*pos_ >= '1' && *pos_ <= '9') {
    while (pos_ < end_ && IsDigit(*pos_)) ++pos_;
  } else {
    return false;
  }
  if (pos_ < end_ && *pos_ == '.') {
    ++pos_;
    if (pos_ == end_ || !IsDigit(*pos_)) return false;
    while (pos_ < end_ && IsDigit(*pos_)) ++pos_;
  }
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) ++pos_;
    if (pos_ == end_ || !IsDigit(*pos_)) return false;
    while (pos_ < end_ && IsDigit(*pos_)) ++pos_;
  }
  if (out != nullptr) out->assign(start, pos_);
  return true;
}

bool JsonScan::Literal(const char* word) {
  const size_t length = std::strlen(word);
  // The length is compared first so that memcmp doesn't read past end_.
  if (static_cast<size_t>(end_ - pos_) < length || std::memcmp(pos_, word, length) != 0) {
    return false;
  }
  pos_ += length;
  return true;
}

bool JsonScan::Value() {
  if (pos_ == end_) return false;
  switch (*pos_) {
    case '"':
      return String(nullptr);
    case '[':
      return Array();
    case '{':
      return Object(false);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Literal("null");
    default:
      return Number(nullptr);
  }
}

bool JsonScan::Array() {
  if (depth_++ >= kMaxDepth) return false;
  if (pos_ == end_ || *pos_ != '[') return false;
  ++pos_;
  SkipWhiteSpace();
  if (pos_ < end_ && *pos_ == ']') {
    ++pos_;
    --depth_;
    return true;
  }
  for (;;) {
    SkipWhiteSpace();
    if (!Value()) return false;
    SkipWhiteSpace();
    if (pos_ == end_) return false;
    if (*pos_ == ',') {
      ++pos_;
      continue;
    }
    if (*pos_ == ']') {
      ++pos_;
      --depth_;
      return true;
    }
    return false;
  }
}

// Values found before a failure stay readable, so the result of Top has to be checked before a
// value is relied on.
bool JsonScan::Get(const std::string& name, std::string& out, bool* isString) const {
  for (const Field& f : fields_) {
    if (f.name == name && f.found) {
      out = f.value;
      if (isString != nullptr) *isString = f.isString;
      return true;
    }
  }
  return false;
}

}  // namespace Glasswing
