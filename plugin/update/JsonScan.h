// JsonScan: a strict JSON validator that captures a few wanted keys of the top-level object.
//
// Byte-oriented, allocation-light, no logging, never throws. A scan is built over a text it does
// not own (the text must outlive it), is told its wanted keys with Want, runs once (Top), and is
// read with Get. At most 16 objects and arrays may nest, the outermost object counting as one.
// A wanted key may appear only once in the top-level object and its value must be a string or a
// number; keys of nested objects are never captured. Captured strings keep plain ASCII bytes;
// every escape sequence and every byte of 0x80 or above becomes one '?'. A captured number is its
// exact source text.
#pragma once

#include <string>
#include <vector>

namespace Glasswing {

class JsonScan {
 public:
  struct Field {
    std::string name;
    bool found = false;
    bool isString = false;  // the value was a JSON string rather than a number
    std::string value;
  };

  static constexpr int kMaxDepth = 16;

  JsonScan(const char* begin, const char* end) : pos_(begin), end_(end) {}
  explicit JsonScan(const std::string& text) : JsonScan(text.data(), text.data() + text.size()) {}

  void Want(const std::string& name);

  // The whole text as one top-level object: white space, the object, white space, the end.
  bool Top();

  // The recursive-descent steps; each advances past what it accepted. A null output only
  // validates.
  bool Object(bool topLevel);
  bool String(std::string* out);
  bool Number(std::string* out);
  bool Value();
  bool Array();

  // The first wanted field of that name that was found: its value (and whether it was a string).
  // False, with out unchanged, for a field not found or never wanted.
  bool Get(const std::string& name, std::string& out, bool* isString) const;

 private:
  void SkipWhiteSpace();
  bool Literal(const char* word);

  const char* pos_;
  const char* end_;
  int depth_ = 0;
  std::vector<Field> fields_;
};

}  // namespace Glasswing
