/*
 * Checks the CoreFoundation objects through their public functions: retain counts, number
 * conversion, containers and string copying. Most expectations read the retain count after each
 * step, so the order of calls in a test matters. Each test releases what it created, and borrowed
 * values from Get calls are left alone.
 */
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

namespace {

TEST(CoreFoundationTest, RetainReleaseAndImmortals) {
  int32_t v = 7;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &v);
  EXPECT_EQ(CFGetRetainCount(number), 1);
  CFRetain(number);
  EXPECT_EQ(CFGetRetainCount(number), 2);
  CFRelease(number);
  EXPECT_EQ(CFGetRetainCount(number), 1);
  // Drops the last reference, so number must not be used after this line.
  CFRelease(number);

  CFRelease(kCFBooleanTrue);  // immortal: nothing happens
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  // Compares pointers, not text: two uses of the same literal must yield one object.
  EXPECT_EQ(CFSTR("Width"), CFSTR("Width"));  // interned
  CFRelease(nullptr);
}

TEST(CoreFoundationTest, NumbersConvertAndReportLoss) {
  const double real = 2.5;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &real);
  int32_t asInt = 0;
  EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt32Type, &asInt));  // lossy
  EXPECT_EQ(asInt, 2);
  float asFloat = 0;
  EXPECT_TRUE(CFNumberGetValue(number, kCFNumberFloat32Type, &asFloat));
  EXPECT_FLOAT_EQ(asFloat, 2.5f);
  EXPECT_TRUE(CFNumberIsFloatType(number));
  CFRelease(number);

  const int64_t big = int64_t{1} << 40;
  number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &big);
  // 2^40 is beyond the int32_t range, so the conversion must report loss, while the 64-bit read
  // below gets the value back exactly.
  EXPECT_FALSE(CFNumberGetValue(number, kCFNumberSInt32Type, &asInt));
  int64_t back = 0;
  EXPECT_TRUE(CFNumberGetValue(number, kCFNumberSInt64Type, &back));
  EXPECT_EQ(back, big);
  CFRelease(number);
}

TEST(CoreFoundationTest, ContainersRetainWhatTheyHoldAndMatchKeysByValue) {
  CFStringRef key =
      CFStringCreateWithCString(kCFAllocatorDefault, "RealTime", kCFStringEncodingUTF8);
  int32_t one = 1, two = 2;
  CFNumberRef a = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &one);
  CFNumberRef b = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &two);

  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(dict, key, a);
  EXPECT_EQ(CFGetRetainCount(a), 2);
  // A constant string with the same text finds the entry; setting it again replaces the value.
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("RealTime")), a);
  CFDictionarySetValue(dict, CFSTR("RealTime"), b);
  EXPECT_EQ(CFDictionaryGetCount(dict), 1);
  // Replacing the value made the dictionary drop its reference to a, taking the count from 2 back
  // to 1.
  EXPECT_EQ(CFGetRetainCount(a), 1);
  EXPECT_EQ(CFDictionaryGetValue(dict, key), b);
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Other")), nullptr);

  CFTypeRef values[] = {a, b};
  CFArrayRef array = CFArrayCreate(kCFAllocatorDefault, values, 2, &kCFTypeArrayCallBacks);
  EXPECT_EQ(CFArrayGetCount(array), 2);
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 1), b);
  // With two values the valid indexes are 0 and 1, so 2 is the first one out of range.
  EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), nullptr);
  EXPECT_EQ(CFGetRetainCount(b), 3);  // ours, the dictionary's, the array's

  CFRelease(array);
  CFRelease(dict);
  // Both containers gave back their references on destruction: 3 falls to 1, the one held here.
  EXPECT_EQ(CFGetRetainCount(b), 1);
  EXPECT_EQ(CFGetRetainCount(key), 1);
  CFRelease(a);
  CFRelease(b);
  CFRelease(key);
}

TEST(CoreFoundationTest, StringsCopyOutOnlyWhenTheyFit) {
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, "hvc1", kCFStringEncodingUTF8);
  // "hvc1" needs five bytes with its terminator, so four is one too few and five is an exact fit.
  char small[4];
  EXPECT_FALSE(CFStringGetCString(text, small, sizeof small, kCFStringEncodingUTF8));
  char fits[5];
  // An ASSERT, because fits would be read uninitialised below if the copy failed.
  ASSERT_TRUE(CFStringGetCString(text, fits, sizeof fits, kCFStringEncodingUTF8));
  EXPECT_STREQ(fits, "hvc1");
  // The first character lands in the highest byte: h, v, c, 1 are 0x68, 0x76, 0x63, 0x31.
  EXPECT_EQ(CFFourCharCode("hvc1"), 0x68766331u);
  CFRelease(text);
}

}  // namespace
