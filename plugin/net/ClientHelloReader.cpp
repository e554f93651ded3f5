/*
 * Parses one ClientHello out of chunks of whatever size arrives, keeping its place between calls.
 * Feed drives it: each length byte goes to BeginField, which checks the limit and sets left_, and
 * field bytes are then appended until left_ reaches 0. stage_ tells what the next byte means,
 * while state_ is the verdict and ends the loop once it leaves Reading. There is no reset, so each
 * connection needs a fresh reader.
 */
#include "net/ClientHelloReader.h"

#include <algorithm>

#include "net/ControlProtocol.h"

namespace Glasswing {

size_t ClientHelloReader::LimitOf(Stage field) {
  switch (field) {
    case Stage::Id:
      return FromPhone::kClientHelloMaxId;
    case Stage::Name:
      return FromPhone::kClientHelloMaxName;
    default:
      return FromPhone::kClientHelloMaxProof;
  }
}

size_t ClientHelloReader::Wanted() const {
  if (state_ != State::Reading) return 0;
  switch (stage_) {
    case Stage::Id:
    case Stage::Name:
    case Stage::Proof:
      return left_;
    default:
      return 1;
  }
}

std::string* ClientHelloReader::FieldText() {
  switch (stage_) {
    case Stage::Id:
      return &message_.id;
    case Stage::Name:
      return &message_.name;
    default:
      return &message_.proof;
  }
}

void ClientHelloReader::BeginField(Stage field, uint8_t n) {
  // The limit itself is accepted: an id length of 64 passes and 65 is Malformed, before anything
  // is reserved or stored.
  if (n > LimitOf(field)) {
    state_ = State::Malformed;
    return;
  }
  stage_ = field;
  left_ = n;
  FieldText()->reserve(n);
  if (n > 0) return;
  // An empty field: straight on to the next length byte, or the end.
  switch (field) {
    case Stage::Id:
      stage_ = Stage::NameLength;
      break;
    case Stage::Name:
      stage_ = Stage::ProofLength;
      break;
    default:
      stage_ = Stage::Done;
      state_ = State::Complete;
      break;
  }
}

ClientHelloReader::State ClientHelloReader::Feed(const uint8_t* data, size_t n) {
  size_t used = 0;
  while (used < n && state_ == State::Reading) {
    switch (stage_) {
      case Stage::Opcode:
        opcode_ = data[used++];
        if (opcode_ != FromPhone::ClientHello) {
          stage_ = Stage::Done;
          state_ = State::NotAHello;
        } else {
          stage_ = Stage::IdLength;
        }
        break;
      case Stage::IdLength:
        BeginField(Stage::Id, data[used++]);
        break;
      case Stage::NameLength:
        BeginField(Stage::Name, data[used++]);
        break;
      case Stage::ProofLength:
        BeginField(Stage::Proof, data[used++]);
        break;
      case Stage::Id:
      case Stage::Name:
      case Stage::Proof: {
        // Bounded by both the field and the chunk: with left_ at 10 and 4 bytes remaining, 4 are
        // appended, left_ becomes 6 and the next Feed resumes in the same stage.
        const size_t take = std::min(left_, n - used);
        FieldText()->append(reinterpret_cast<const char*>(data + used), take);
        used += take;
        left_ -= take;
        if (left_ > 0) break;
        if (stage_ == Stage::Id) {
          stage_ = Stage::NameLength;
        } else if (stage_ == Stage::Name) {
          stage_ = Stage::ProofLength;
        } else {
          stage_ = Stage::Done;
          state_ = State::Complete;
        }
        break;
      }
      case Stage::Done:
        return state_;
    }
  }
  return state_;
}

}  // namespace Glasswing
