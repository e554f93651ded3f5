// Hello proofs and answers computed independently of our code, with python3's hmac module:
//
//   import hmac, hashlib, struct
//   PL, AL = b"glasswing-hello-proof-1", b"glasswing-hello-ack1"
//   def proof(token, id_, ip, ts, nonce):
//       tn = struct.pack("<Q", ts) + nonce
//       idb = id_[:255]
//       msg = PL + bytes(ip) + bytes([len(idb)]) + idb + tn
//       return b"\x01" + tn + hmac.new(token.encode(), msg, hashlib.sha256).digest()
//   def answer(token, p):
//       return hmac.new(token.encode(), AL + p, hashlib.sha256).digest()
//
// with the values of each row below.
#pragma once

#include <cstdint>
#include <string>

namespace Glasswing::Testing {

inline const std::string kVectorToken =
    "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
inline const std::string kVectorId = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";

struct HelloVector {
  const char* name;
  std::string id;
  uint8_t ip[4];
  uint64_t time;
  const char* nonceHex;
  const char* proofHex;
  const char* answerHex;
};

inline std::string LongId() {
  std::string id;  // bytes((ord('a') + i % 26) for i in range(300))
  for (int i = 0; i < 300; ++i) id += static_cast<char>('a' + i % 26);
  return id;
}

inline const HelloVector kHelloVectors[] = {
    // nonce bytes(range(16))
    {"main",
     kVectorId,
     {192, 168, 1, 100},
     1790000000,
     "000102030405060708090a0b0c0d0e0f",
     "01803bb16a00000000000102030405060708090a0b0c0d0e0f32ef265748a1585359eece723c2c350630b35d0f99a"
     "cc8508c28906cf0060d69",
     "b4ad978609cd650a4597ba4f329fec9189508afc8206ad7868594d8ad5e2c3d7"},
    // nonce bytes(range(16, 32))
    {"loopback",
     kVectorId,
     {127, 0, 0, 1},
     1790000000,
     "101112131415161718191a1b1c1d1e1f",
     "01803bb16a00000000101112131415161718191a1b1c1d1e1fe5055c4b1da27968e4945fa1572b931f89e4dbf0ab6"
     "599924f83e062ceb05ab3",
     "e56979151ebc21cfde8acb7d327130ec78e5701542253425a32c6947c16fb659"},
    // nonce b"\xff" * 16; the 300-byte id contributes its first 255 bytes
    {"longid",
     LongId(),
     {10, 0, 0, 7},
     1790000000,
     "ffffffffffffffffffffffffffffffff",
     "01803bb16a00000000ffffffffffffffffffffffffffffffff9ec0d8bcfba0b68ceedfcf29c3e3c56cd16b194eca2"
     "e442a4eed8d7ff80df510",
     "25a924b82a9a13fd1b3621d1c2af918945b0f025001a806f4d7e9a2da42ad06e"},
    // nonce bytes(16); id b"uuid-1"; time 2**64 - 5 (just before the epoch in two's complement)
    {"wrap",
     "uuid-1",
     {192, 168, 1, 100},
     0xFFFFFFFFFFFFFFFBull,
     "00000000000000000000000000000000",
     "01fbffffffffffffff000000000000000000000000000000004816003fb248a8ac724c78b72b5440964b3b7976961"
     "72ed3840c2f1d15f29163",
     "3679b8a1844629b428fc6a619f72a4bbd28ec71fe6418458a63d6564ca213188"},
};

}  // namespace Glasswing::Testing
