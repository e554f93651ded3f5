// Stand-in for the few CoreFoundation types the media stand-ins and the encoder use:
// reference-counted objects (booleans, numbers, strings, arrays, dictionaries) with
// create/get/retain/release functions.
//
// Ownership follows the usual rule: a function with Create or Copy in its name hands the caller one
// reference to release with CFRelease; Get functions hand out a borrowed reference. Retain counts
// are atomic, so an object may be retained and released on any thread; mutating a mutable container
// is not thread-safe (the caller serialises it). Constant strings (CFSTR) and the two booleans are
// immortal: retain and release do nothing on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using CFIndex = long;
using Boolean = bool;
using OSStatus = int32_t;
using OSType = uint32_t;
using FourCharCode = uint32_t;
using CFTypeID = unsigned long;

// Builds a four-character code from its text ('avc1' without the multi-character literal).
constexpr FourCharCode CFFourCharCode(const char (&text)[5]) {
  return (static_cast<FourCharCode>(static_cast<unsigned char>(text[0])) << 24) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(text[1])) << 16) |
         (static_cast<FourCharCode>(static_cast<unsigned char>(text[2])) << 8) |
         static_cast<FourCharCode>(static_cast<unsigned char>(text[3]));
}

struct OpaqueCFAllocator;
using CFAllocatorRef = const OpaqueCFAllocator*;
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// The common base of every object. Other stand-ins derive their own object types from it.
struct OpaqueCFType {
  constexpr explicit OpaqueCFType(CFTypeID typeId, bool immortal = false)
      : typeId(typeId), immortal(immortal) {}
  virtual ~OpaqueCFType() = default;
  OpaqueCFType(const OpaqueCFType&) = delete;
  OpaqueCFType& operator=(const OpaqueCFType&) = delete;

  const CFTypeID typeId;
  const bool immortal;
  mutable std::atomic<long> retainCount{1};
};
using CFTypeRef = const OpaqueCFType*;

CFTypeRef CFRetain(CFTypeRef object);
void CFRelease(CFTypeRef object);
CFIndex CFGetRetainCount(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
// Same object, or same type and equal value (booleans, numbers, strings).
Boolean CFEqual(CFTypeRef a, CFTypeRef b);

// Type ids of this stand-in; other stand-ins take theirs from kCFFirstForeignTypeID upward.
enum : CFTypeID {
  kCFBooleanTypeID = 1,
  kCFNumberTypeID,
  kCFStringTypeID,
  kCFArrayTypeID,
  kCFDictionaryTypeID,
  kCFFirstForeignTypeID = 100,
};
inline CFTypeID CFBooleanGetTypeID() { return kCFBooleanTypeID; }
inline CFTypeID CFNumberGetTypeID() { return kCFNumberTypeID; }
inline CFTypeID CFStringGetTypeID() { return kCFStringTypeID; }
inline CFTypeID CFArrayGetTypeID() { return kCFArrayTypeID; }
inline CFTypeID CFDictionaryGetTypeID() { return kCFDictionaryTypeID; }

// ---- Booleans
struct OpaqueCFBoolean : OpaqueCFType {
  constexpr explicit OpaqueCFBoolean(bool value)
      : OpaqueCFType(kCFBooleanTypeID, true), value(value) {}
  const bool value;
};
using CFBooleanRef = const OpaqueCFBoolean*;
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;
Boolean CFBooleanGetValue(CFBooleanRef boolean);

// ---- Numbers
enum CFNumberType : CFIndex {
  kCFNumberSInt32Type = 3,
  kCFNumberSInt64Type = 4,
  kCFNumberFloat32Type = 5,
  kCFNumberFloat64Type = 6,
  kCFNumberIntType = 9,
  kCFNumberDoubleType = 13,
};
struct OpaqueCFNumber : OpaqueCFType {
  OpaqueCFNumber(bool isFloat, int64_t integer, double real)
      : OpaqueCFType(kCFNumberTypeID), isFloat(isFloat), integer(integer), real(real) {}
  const bool isFloat;
  const int64_t integer;
  const double real;
};
using CFNumberRef = const OpaqueCFNumber*;
// valuePtr points to a value of the given type. Null for an unknown type.
CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* valuePtr);
// Converts to the given type; false when the conversion loses information (the value is still set).
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr);
Boolean CFNumberIsFloatType(CFNumberRef number);

// ---- Strings (UTF-8 only)
using CFStringEncoding = uint32_t;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
struct OpaqueCFString : OpaqueCFType {
  OpaqueCFString(std::string text, bool immortal)
      : OpaqueCFType(kCFStringTypeID, immortal), text(std::move(text)) {}
  const std::string text;
};
using CFStringRef = const OpaqueCFString*;
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                      CFStringEncoding encoding);
// Copies the text with its terminator; false when the buffer is too small or the encoding unknown.
Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding);
CFIndex CFStringGetLength(CFStringRef string);
// The interned, immortal string for a literal.
CFStringRef CFStringMakeConstantString(const char* text);
#define CFSTR(text) CFStringMakeConstantString("" text "")

// ---- Arrays and dictionaries: every container retains what it holds.
struct CFArrayCallBacks {};
struct CFDictionaryKeyCallBacks {};
struct CFDictionaryValueCallBacks {};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

struct OpaqueCFArray : OpaqueCFType {
  OpaqueCFArray() : OpaqueCFType(kCFArrayTypeID) {}
  ~OpaqueCFArray() override;
  std::vector<CFTypeRef> values;
};
using CFArrayRef = const OpaqueCFArray*;
using CFMutableArrayRef = OpaqueCFArray*;
CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const CFTypeRef* values, CFIndex count,
                         const CFArrayCallBacks* callBacks);
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks);
CFIndex CFArrayGetCount(CFArrayRef array);
// Null when the index is out of range.
CFTypeRef CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
void CFArrayAppendValue(CFMutableArrayRef array, CFTypeRef value);

struct OpaqueCFDictionary : OpaqueCFType {
  OpaqueCFDictionary() : OpaqueCFType(kCFDictionaryTypeID) {}
  ~OpaqueCFDictionary() override;
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;  // keys compared with CFEqual
};
using CFDictionaryRef = const OpaqueCFDictionary*;
using CFMutableDictionaryRef = OpaqueCFDictionary*;
CFDictionaryRef CFDictionaryCreate(CFAllocatorRef allocator, const CFTypeRef* keys,
                                   const CFTypeRef* values, CFIndex count,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks);
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef allocator, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Borrowed; null when the key is absent.
CFTypeRef CFDictionaryGetValue(CFDictionaryRef dictionary, CFTypeRef key);
Boolean CFDictionaryContainsKey(CFDictionaryRef dictionary, CFTypeRef key);
// Inserts or replaces.
void CFDictionarySetValue(CFMutableDictionaryRef dictionary, CFTypeRef key, CFTypeRef value);
void CFDictionaryRemoveValue(CFMutableDictionaryRef dictionary, CFTypeRef key);
