// The phone's ClientHello, taken in as its bytes arrive:
//
//   [0x30][n][id: n <= 64][n][name: n <= 128][n][proof: n <= 128]
//
// Wanted() says how many bytes the next step takes, so whoever reads the socket never reads past
// the message (a phone sends nothing more until it is answered, but nothing here relies on it).
// The control server's accept thread gathers every new connection's ClientHello this way without a
// thread of its own; the handshake's blocking read uses it too, so the rules live in one place.
//
// Threads: one owner at a time; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Glasswing {

struct ClientHelloMessage {
  std::string id;     // the phone's UUID text; may be empty here (the handshake refuses it)
  std::string name;   // its display name, UTF-8 as sent
  std::string proof;  // empty, or a hello proof
};

class ClientHelloReader {
 public:
  enum class State : uint8_t {
    Reading,    // more bytes wanted
    Complete,   // Message() holds the three fields
    NotAHello,  // the first byte was not 0x30 (Opcode() has it)
    Malformed,  // a length above its field's limit
  };

  State Current() const { return state_; }
  // Bytes the next step takes (at least 1 while Reading); 0 otherwise.
  size_t Wanted() const;
  // Takes the next n bytes of the connection; read at most Wanted() at a time, so that none is
  // taken from past the ClientHello (more are ignored). Returns the new state.
  State Feed(const uint8_t* data, size_t n);

  // Whether any byte has arrived: a connection that ends before it left without a word, one that
  // ends after it cut its ClientHello short.
  bool Started() const { return stage_ != Stage::Opcode; }
  uint8_t Opcode() const { return opcode_; }
  const ClientHelloMessage& Message() const { return message_; }

 private:
  enum class Stage : uint8_t { Opcode, IdLength, Id, NameLength, Name, ProofLength, Proof, Done };

  // After a length byte n of the field that follows: its bytes, or the next length at once when n
  // is 0.
  void BeginField(Stage field, uint8_t n);
  static size_t LimitOf(Stage field);
  std::string* FieldText();

  State state_ = State::Reading;
  Stage stage_ = Stage::Opcode;
  uint8_t opcode_ = 0;
  size_t left_ = 0;  // bytes still wanted of the field being read
  ClientHelloMessage message_;
};

}  // namespace Glasswing
