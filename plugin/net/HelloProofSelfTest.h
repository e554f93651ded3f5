// The hello proof's self-test: the MAC against a published HMAC-SHA-256 vector, one fixed proof
// and answer against their stored hex, and the binding of a proof to its token, phone id, address
// and time. Run by the transport self-test "P2.1"; pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/Sha256.h"

namespace Glasswing {

// The shared vector: the proof made with the token "tok", id "uuid-1", address 192.168.1.100, time
// 1790000000 and a nonce of 16 zero bytes, and the answer to it. Computed once, apart from this
// code, with python3's hmac module over the two proof labels of HelloProof.h. A qualified name
// finds this struct, a call finds the function below.
struct SelfTestHelloProof {
  static constexpr char kExpected[] =
      "01803bb16a000000000000000000000000000000000000000039d985297105af754d90ee4d313eaeb24de12c312d"
      "141434e193eddd56e08a64";
  static constexpr char kAnswer[] =
      "997176aa35a2dd889c09fd28ad9ec55b0abc362eaa11be980d4bcd785b6a82bf";
  static_assert(sizeof(kExpected) - 1 == 114 && sizeof(kAnswer) - 1 == 64);
};

// The functions the self-test checks; each empty member is the plug-in's own (HelloProof.h,
// HmacSha256.h).
struct HelloProofFunctions {
  std::function<Sha256::Digest(const uint8_t* key, size_t keyLen, const uint8_t* msg,
                               size_t msgLen)>
      hmac;
  std::function<std::string(const std::string& token, const std::string& id,
                            const uint8_t* localIPv4, uint64_t unixSeconds, const uint8_t* nonce)>
      make;
  std::function<Sha256::Digest(const std::string& token, const std::string& proof)> answer;
  std::function<int(const std::string& proof, const std::string& token, const std::string& id,
                    const uint8_t* localIPv4, int64_t nowUnixSeconds)>
      check;
};

// Writes "hello proof: RFC 4231 + shared vector + address/token/uuid/time binding OK", or "hello
// proof FAIL" followed by the words of what failed; true when nothing did.
bool SelfTestHelloProof(std::string& out);
bool SelfTestHelloProof(const HelloProofFunctions& functions, std::string& out);

}  // namespace Glasswing
