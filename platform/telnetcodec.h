// The telnet side of a caller's line, on bytes alone: it touches no
// descriptor. What the caller sends becomes keys, answers to send back and
// events; text for the caller gets its 0xFF doubled.
//
// The codec offers to echo and to suppress go-ahead and asks for binary
// mode both ways (code page 437 passes unchanged); it refuses every other
// option. libtelnet keeps the negotiation state. CR LF and CR NUL from the
// caller arrive as one CR, also when the two bytes come in two pieces.
//
// It also follows the output as it is written, so that a purge can keep the
// telnet commands (a half-written one included) and drop only the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct telnet_t;
union telnet_event_t;

namespace kf {

class TelnetCodec {
 public:
  struct Event {
    enum class Kind {
      Command,         // IAC and a command byte (code), e.g. 244 interrupt
      Will,            // an option (code) enabled on the caller's side
      Wont,            // ... disabled there
      Do,              // an option enabled on our side
      Dont,            // ... disabled here
      Subnegotiation,  // IAC SB code data IAC SE
      Error,           // a sequence libtelnet could not take (data: why)
    };
    Kind kind = Kind::Command;
    uint8_t code = 0;
    std::string data;
  };

  // What a piece of the caller's bytes gave.
  struct Decoded {
    std::string keys;     // the caller's data bytes
    std::string answers;  // negotiation answers to send to the caller
    std::vector<Event> events;
    void Clear() {
      keys.clear();
      answers.clear();
      events.clear();
    }
  };

  // A codec, or nullptr when libtelnet has no memory for one.
  static std::unique_ptr<TelnetCodec> Create();
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The offers a line starts with: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
  // WILL BINARY, DO BINARY. Harmless on a connection the BBS negotiated
  // already: a peer that agrees already does not answer again.
  std::string Offers();
  // Decodes a piece of the caller's bytes, appending to out. A command cut
  // between two pieces is completed by the next.
  void Receive(std::string_view bytes, Decoded* out);
  // Appends text for the caller with every 0xFF doubled.
  static void Encode(std::string_view text, std::string* out);

  // Bytes of the encoded output that have been written to the line.
  void Written(std::string_view bytes);
  // The line lost its output: the next byte starts afresh.
  void ForgetWritten();
  // The telnet commands in pending (encoded output not yet written, which
  // follows what Written saw), in order, without the text and the doubled
  // 0xFF of the text; a command already partly written is completed.
  std::string CommandsOf(std::string_view pending) const;

 private:
  TelnetCodec() = default;
  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void Keys(const char* data, size_t n);

  telnet_t* telnet_ = nullptr;
  std::string* sendTo_ = nullptr;  // where libtelnet's output goes now
  Decoded* decoding_ = nullptr;
  bool crSeen_ = false;     // the last data byte from the caller was CR
  uint8_t outState_ = 0;    // where the written output stands in a command
};

}  // namespace kf
