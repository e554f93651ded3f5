/*
 * Provides a subset of the CoreFoundation C functions on C++ objects with an atomic retain count.
 * Create functions answer an object that the caller has to release, while reading a container
 * hands out a pointer without retaining it. An array or dictionary holds one reference to each
 * object it stores and gives it back in its destructor, so the last release of a container passes
 * on to its contents. Immortal objects take no part in the counting. CFEqual also decides which
 * dictionary keys are the same.
 */
#include "corefoundation/CoreFoundation.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace {

// Leaked on purpose: constant strings must outlive every static that holds one.
struct ConstantStrings {
  std::mutex mutex;
  // std::less<> allows a lookup by string_view, without building a std::string first.
  std::map<std::string, std::unique_ptr<OpaqueCFString>, std::less<>> strings;
};

ConstantStrings& TheConstantStrings() {
  // Created on first use, so a static initialiser in another source file can ask for a constant
  // string at any point during start-up.
  static ConstantStrings* table = new ConstantStrings;
  return *table;
}

// The two booleans are never destroyed: a thread still running at process exit may release one
// after the static destructors ran.
union ImmortalBoolean {
  constexpr explicit ImmortalBoolean(bool value) : object(value) {}
  // The empty body is the point: a union does not destroy its member by itself, so object stays
  // usable until the process ends.
  ~ImmortalBoolean() {}
  const OpaqueCFBoolean object;
};
// constinit has the value set at compile time, so the booleans are ready before any static
// initialiser runs.
constinit const ImmortalBoolean kTrueObject{true};
constinit const ImmortalBoolean kFalseObject{false};

// Writes the narrowed value even when it does not fit, and answers whether it did. 4294967297 as
// int32_t stores 1 and answers false, because 1 is not the value passed in.
template <typename T>
bool StoreInteger(int64_t value, void* out) {
  T narrowed = static_cast<T>(value);
  std::memcpy(out, &narrowed, sizeof narrowed);
  return static_cast<int64_t>(narrowed) == value;
}

}  // namespace

const CFBooleanRef kCFBooleanTrue = &kTrueObject.object;
const CFBooleanRef kCFBooleanFalse = &kFalseObject.object;
// Callers may pass these tables, but the create functions ignore the argument: containers retain,
// release and compare with CFEqual whichever table they are given.
const CFArrayCallBacks kCFTypeArrayCallBacks{};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks{};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks{};

CFTypeRef CFRetain(CFTypeRef object) {
  if (object != nullptr && !object->immortal) {
    // Relaxed order is enough: the caller already holds a reference, so the object cannot go away
    // during the increment.
    object->retainCount.fetch_add(1, std::memory_order_relaxed);
  }
  return object;
}

void CFRelease(CFTypeRef object) {
  if (object == nullptr || object->immortal) return;
  // fetch_sub answers the count before the decrement, so 1 means this was the last reference. The
  // acquire-release order makes what other threads did before their releases visible before the
  // delete.
  if (object->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete object;
}

CFIndex CFGetRetainCount(CFTypeRef object) {
  if (object == nullptr) return 0;
  if (object->immortal) return std::numeric_limits<CFIndex>::max();
  return object->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef object) { return object == nullptr ? 0 : object->typeId; }

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  // Also makes two nulls equal, and is the only way for two objects of a type without a case below
  // to be equal.
  if (a == b) return true;
  if (a == nullptr || b == nullptr || a->typeId != b->typeId) return false;
  switch (a->typeId) {
    case kCFBooleanTypeID:
      return static_cast<CFBooleanRef>(a)->value == static_cast<CFBooleanRef>(b)->value;
    case kCFStringTypeID:
      return static_cast<CFStringRef>(a)->text == static_cast<CFStringRef>(b)->text;
    case kCFNumberTypeID: {
      auto x = static_cast<CFNumberRef>(a);
      auto y = static_cast<CFNumberRef>(b);
      // Two integers are compared as integers because a double cannot tell 2^53 from 2^53 + 1.
      // With a float on either side both become doubles, so 3 equals 3.0.
      if (!x->isFloat && !y->isFloat) return x->integer == y->integer;
      return (x->isFloat ? x->real : static_cast<double>(x->integer)) ==
             (y->isFloat ? y->real : static_cast<double>(y->integer));
    }
    default:
      return false;
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) { return boolean != nullptr && boolean->value; }

// type decides how many bytes are read from valuePtr, so it must match the variable there. The
// value is copied, and the variable may go away afterwards.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  if (valuePtr == nullptr) return nullptr;
  switch (type) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      int32_t v;
      std::memcpy(&v, valuePtr, sizeof v);
      return new OpaqueCFNumber(false, v, static_cast<double>(v));
    }
    case kCFNumberSInt64Type: {
      int64_t v;
      std::memcpy(&v, valuePtr, sizeof v);
      return new OpaqueCFNumber(false, v, static_cast<double>(v));
    }
    case kCFNumberFloat32Type: {
      float v;
      std::memcpy(&v, valuePtr, sizeof v);
      return new OpaqueCFNumber(true, 0, static_cast<double>(v));
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v;
      std::memcpy(&v, valuePtr, sizeof v);
      return new OpaqueCFNumber(true, 0, v);
    }
  }
  return nullptr;
}

// For the types handled below, the output is written even when the answer is false; false then
// means that the value was changed by the conversion.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  if (number == nullptr || valuePtr == nullptr) return false;
  const double real = number->isFloat ? number->real : static_cast<double>(number->integer);
  switch (type) {
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
    case kCFNumberSInt64Type: {
      int64_t integer = number->integer;
      bool exact = true;
      if (number->isFloat) {
        // Converting a double outside the int64_t range is undefined in C++, so values near the
        // limit of about 9.22e18, infinities and NaN are stored as 0 and reported as inexact.
        if (!std::isfinite(real) || real >= 9.2e18 || real <= -9.2e18) {
          integer = 0;
          exact = false;
        } else {
          // Cuts toward zero: 2.5 stores 2, and comparing 2.0 with 2.5 makes the answer false.
          integer = static_cast<int64_t>(real);
          exact = static_cast<double>(integer) == real;
        }
      }
      const bool stored = type == kCFNumberSInt64Type ? StoreInteger<int64_t>(integer, valuePtr)
                                                      : StoreInteger<int32_t>(integer, valuePtr);
      return exact && stored;
    }
    case kCFNumberFloat32Type: {
      const float v = static_cast<float>(real);
      std::memcpy(valuePtr, &v, sizeof v);
      // 0.5 survives the trip through float and answers true; 0.1 as a double does not.
      return static_cast<double>(v) == real;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
      std::memcpy(valuePtr, &real, sizeof real);
      return number->isFloat || static_cast<int64_t>(real) == number->integer;
  }
  return false;
}

Boolean CFNumberIsFloatType(CFNumberRef number) { return number != nullptr && number->isFloat; }

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text, CFStringEncoding encoding) {
  if (text == nullptr || encoding != kCFStringEncodingUTF8) return nullptr;
  return new OpaqueCFString(text, false);
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
  if (string == nullptr || buffer == nullptr || encoding != kCFStringEncodingUTF8) return false;
  // Negative sizes are turned away before the cast, which would make them huge. A buffer that is
  // too small is left unwritten.
  if (bufferSize < 1 || static_cast<size_t>(bufferSize) < string->text.size() + 1) return false;
  std::memcpy(buffer, string->text.c_str(), string->text.size() + 1);
  return true;
}

CFIndex CFStringGetLength(CFStringRef string) {
  // Counts bytes of the UTF-8 text without the terminator, so a character encoded in two bytes
  // adds 2.
  return string == nullptr ? 0 : static_cast<CFIndex>(string->text.size());
}

CFStringRef CFStringMakeConstantString(const char* text) {
  ConstantStrings& table = TheConstantStrings();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.strings.find(std::string_view(text));
  if (it == table.strings.end()) {
    // The object stays in the table, so the same text gives the same pointer each time, and a
    // caller's CFRelease does not end it.
    it = table.strings.emplace(text, std::make_unique<OpaqueCFString>(text, true)).first;
  }
  return it->second.get();
}

OpaqueCFArray::~OpaqueCFArray() {
  for (CFTypeRef value : values) CFRelease(value);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const CFTypeRef* values, CFIndex count,
                         const CFArrayCallBacks*) {
  if (count < 0 || (count > 0 && values == nullptr)) return nullptr;
  auto* array = new OpaqueCFArray;
  array->values.reserve(static_cast<size_t>(count));
  // Null elements are kept as they are, since CFRetain and CFRelease both accept null.
  for (CFIndex i = 0; i < count; ++i) array->values.push_back(CFRetain(values[i]));
  return array;
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks*) {
  auto* array = new OpaqueCFArray;
  // The capacity is only a hint for the first allocation; the array can grow past it.
  if (capacity > 0) array->values.reserve(static_cast<size_t>(capacity));
  return array;
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  return array == nullptr ? 0 : static_cast<CFIndex>(array->values.size());
}

CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index) {
  if (array == nullptr || index < 0 || static_cast<size_t>(index) >= array->values.size()) {
    return nullptr;
  }
  // Borrowed: the pointer is good while the array holds the object. A caller who needs it longer
  // retains it.
  return array->values[static_cast<size_t>(index)];
}

void CFArrayAppendValue(CFMutableArrayRef array, CFTypeRef value) {
  if (array != nullptr) array->values.push_back(CFRetain(value));
}

OpaqueCFDictionary::~OpaqueCFDictionary() {
  for (auto& [key, value] : entries) {
    CFRelease(key);
    CFRelease(value);
  }
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const CFTypeRef* keys,
                                   const CFTypeRef* values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  if (count < 0 || (count > 0 && (keys == nullptr || values == nullptr))) return nullptr;
  CFMutableDictionaryRef dictionary =
      CFDictionaryCreateMutable(allocator, count, keyCallBacks, valueCallBacks);
  // Going through CFDictionarySetValue means that a repeated key keeps its last value and a null
  // key is skipped, so the result can have fewer entries than count.
  for (CFIndex i = 0; i < count; ++i) CFDictionarySetValue(dictionary, keys[i], values[i]);
  return dictionary;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks*,
                                                 const CFDictionaryValueCallBacks*) {
  auto* dictionary = new OpaqueCFDictionary;
  if (capacity > 0) dictionary->entries.reserve(static_cast<size_t>(capacity));
  return dictionary;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary) {
  return dictionary == nullptr ? 0 : static_cast<CFIndex>(dictionary->entries.size());
}

CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key) {
  if (dictionary == nullptr) return nullptr;
  for (const auto& [k, v] : dictionary->entries) {
    if (CFEqual(k, key)) return v;
  }
  // A key stored with a null value gives the same answer as an absent key; CFDictionaryContainsKey
  // tells them apart.
  return nullptr;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, CFTypeRef key) {
  if (dictionary == nullptr) return false;
  for (const auto& entry : dictionary->entries) {
    if (CFEqual(entry.first, key)) return true;
  }
  return false;
}

void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value) {
  if (dictionary == nullptr || key == nullptr) return;
  // Retained before the old value is released: when both are the same object and the dictionary
  // has its last reference, the other order would delete it.
  CFRetain(value);
  for (auto& entry : dictionary->entries) {
    if (CFEqual(entry.first, key)) {
      CFRelease(entry.second);
      // The entry keeps its first key object; the equal key passed in is not retained.
      entry.second = value;
      return;
    }
  }
  // The value was retained above, so only the key needs it here.
  dictionary->entries.emplace_back(CFRetain(key), value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, CFTypeRef key) {
  if (dictionary == nullptr) return;
  for (auto it = dictionary->entries.begin(); it != dictionary->entries.end(); ++it) {
    if (CFEqual(it->first, key)) {
      CFRelease(it->first);
      CFRelease(it->second);
      // erase invalidates the iterator, so the loop ends here; one match is enough, as
      // CFDictionarySetValue does not add an equal key twice.
      dictionary->entries.erase(it);
      return;
    }
  }
}
