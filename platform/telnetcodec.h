// The telnet side of a caller's line, on bytes alone: it touches no
// descriptor. What the caller sends becomes keys, answers to send back and
// events; text for the caller gets its 0xFF doubled.
//
// The codec offers to echo and to suppress go-ahead and asks for binary
// mode both ways (code page 437 passes unchanged); when told to, it also
// asks for the terminal type (TERMINAL-TYPE, RFC 1091) and keeps the name
// the terminal gives. It refuses every other option. libtelnet keeps the
// negotiation state. CR LF and CR NUL from the
// caller arrive as one CR, also when the two bytes come in two pieces.
//
// A subnegotiation (IAC SB ... IAC SE) is kept here until it is complete
// and only then handed to libtelnet. One longer than kSubnegotiationMax
// bytes is dropped whole, up to its IAC SE, however long it goes on: none of
// its bytes becomes a key, and what it holds is not kept.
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

  // Where the question for the terminal type stands.
  enum class TerminalType {
    NotAsked,  // the codec was made without asking
    Asked,     // no answer yet
    Refused,   // the terminal will not tell (WONT, or an answer we cannot use)
    Answered,  // TerminalTypeName() holds the name
  };

  // The longest subnegotiation taken (its option byte and data, as they
  // come on the line): a terminal type name is at most 40 characters.
  static constexpr size_t kSubnegotiationMax = 1024;

  // A codec, or nullptr when libtelnet has no memory for one. With
  // askTerminalType the offers ask for the terminal type and a terminal
  // that agrees is sent the request for its name; without it the option
  // is refused like any other.
  static std::unique_ptr<TelnetCodec> Create(bool askTerminalType = false);
  ~TelnetCodec();
  TelnetCodec(const TelnetCodec&) = delete;
  TelnetCodec& operator=(const TelnetCodec&) = delete;

  // The offers a line starts with: WILL ECHO, WILL SUPPRESS-GO-AHEAD,
  // WILL BINARY, DO BINARY, and DO TERMINAL-TYPE when asking. Harmless on a connection the BBS negotiated
  // already: a peer that agrees already does not answer again.
  std::string Offers();
  // Decodes a piece of the caller's bytes, appending to out. A command cut
  // between two pieces is completed by the next.
  void Receive(std::string_view bytes, Decoded* out);
  // Appends text for the caller with every 0xFF doubled.
  static void Encode(std::string_view text, std::string* out);

  TerminalType TerminalTypeState() const { return ttype_; }
  // The name the terminal gave, as it gave it (at most 40 characters).
  const std::string& TerminalTypeName() const { return ttypeName_; }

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
  // Where the caller's bytes stand in the telnet command stream.
  enum class In : uint8_t {
    Data,
    Iac,        // after IAC
    Option,     // after IAC WILL, WONT, DO or DONT
    SubOption,  // after IAC SB: the option, whatever its value
    Sub,        // inside IAC SB
    SubIac,     // after IAC inside it
  };

  static void OnEvent(telnet_t* t, telnet_event_t* ev, void* self);
  void Keys(const char* data, size_t n);
  void Give(const char* data, size_t n);
  // Bytes of the subnegotiation being collected, as they came.
  void KeepSub(const char* data, size_t n);
  // Its end: libtelnet gets it whole, or it is dropped.
  void EndSub();

  telnet_t* telnet_ = nullptr;
  std::string* sendTo_ = nullptr;  // where libtelnet's output goes now
  Decoded* decoding_ = nullptr;
  bool crSeen_ = false;     // the last data byte from the caller was CR
  TerminalType ttype_ = TerminalType::NotAsked;
  std::string ttypeName_;
  uint8_t outState_ = 0;    // where the written output stands in a command
  In in_ = In::Data;
  uint8_t inCommand_ = 0;   // the command byte after the last IAC
  // An IAC that ended a piece, not yet given to libtelnet: it may begin a
  // subnegotiation.
  bool heldIac_ = false;
  std::string sub_;         // IAC SB and what followed, while it fits
  size_t subLength_ = 0;    // bytes after IAC SB so far
};

}  // namespace kf
