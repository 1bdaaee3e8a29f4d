// The telnet codec of the caller's line over libtelnet (see telnetcodec.h).
#include "platform/telnetcodec.h"

#include <libtelnet.h>

#include <cstring>

namespace kf {

namespace {

constexpr uint8_t kIac = 255;
constexpr uint8_t kSe = 240;
constexpr uint8_t kSb = 250;
constexpr uint8_t kWill = 251;
constexpr uint8_t kWont = 252;
constexpr uint8_t kDont = 254;

// Options we take: echo and go-ahead suppression on our side, binary both
// ways. Everything else is refused.
const telnet_telopt_t kTelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the terminal may tell its type.
const telnet_telopt_t kTelnetOptionsWithType[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// A terminal type name is short ("xterm-256color"); RFC 1091 allows 40.
constexpr size_t kTerminalTypeMax = 40;

// Subnegotiations that libtelnet acts on beyond reporting them. Built with
// zlib, it takes IAC SB COMPRESS2 IAC SE from the peer as the start of a
// compressed stream and inflates all that follows: a few bytes of a caller
// would become megabytes of keys. A well-formed ENVIRON or NEW-ENVIRON one
// it takes the same way as a start of compression (its parser's "done" is
// read so): the command that breaks one off is lost and the byte after it
// taken as a command, so that what follows is read otherwise than here,
// and a COMPRESS2 start can hide there. These options are refused like any
// other, so their subnegotiations reach libtelnet under an option it only
// reports.
bool OnlyToReport(uint8_t option) {
  return option == TELNET_TELOPT_COMPRESS2 || option == TELNET_TELOPT_ENVIRON ||
         option == TELNET_TELOPT_NEW_ENVIRON;
}
constexpr uint8_t kReportedOnly = 255;

// The state of a telnet command stream after one more byte. 0 data, 1 after
// IAC, 2 after IAC WILL/WONT/DO/DONT, 3 inside a subnegotiation, 4 after IAC
// inside it. done is set when the byte ends a command. IAC and anything but
// SE or IAC inside a subnegotiation end it, and the byte is a command, as
// libtelnet takes it.
uint8_t Step(uint8_t st, uint8_t b, bool* done) {
  *done = false;
  switch (st) {
    case 0:
      return b == kIac ? 1 : 0;
    case 1:
      if (b >= kWill && b <= kDont) return 2;
      if (b == kSb) return 3;
      *done = true;
      return 0;
    case 2:
      *done = true;
      return 0;
    case 3:
      return b == kIac ? 4 : 3;
    default:
      if (b == kSe) {
        *done = true;
        return 0;
      }
      if (b == kIac) return 3;
      return Step(1, b, done);
  }
}

}  // namespace

std::unique_ptr<TelnetCodec> TelnetCodec::Create(bool askTerminalType) {
  std::unique_ptr<TelnetCodec> codec(new TelnetCodec);
  codec->telnet_ = telnet_init(askTerminalType ? kTelnetOptionsWithType : kTelnetOptions,
                               &TelnetCodec::OnEvent, 0, codec.get());
  if (!codec->telnet_) return nullptr;
  if (askTerminalType) codec->ttype_ = TerminalType::Asked;
  return codec;
}

TelnetCodec::~TelnetCodec() {
  if (telnet_) telnet_free(telnet_);
}

std::string TelnetCodec::Offers() {
  std::string out;
  sendTo_ = &out;
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  if (ttype_ == TerminalType::Asked) telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_TTYPE);
  sendTo_ = nullptr;
  return out;
}

void TelnetCodec::Receive(std::string_view bytes, Decoded* out) {
  decoding_ = out;
  sendTo_ = &out->answers;
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  // The bytes from pass up to p go to libtelnet as they came; a
  // subnegotiation is taken out of that stream and given whole at its end.
  const char* pass = p;
  while (p < end) {
    switch (in_) {
      case In::Data: {
        const void* iac = std::memchr(p, kIac, size_t(end - p));
        if (!iac) {
          p = end;
          break;
        }
        p = static_cast<const char*>(iac) + 1;
        in_ = In::Iac;
        break;
      }
      case In::Iac: {
        const uint8_t b = uint8_t(*p);
        if (heldIac_) {
          // The IAC came before this piece (pass is at p): libtelnet gets it
          // now unless a subnegotiation begins.
          heldIac_ = false;
          if (b != kSb) Give("\xFF", 1);
        } else if (b == kSb) {
          Give(pass, size_t(p - 1 - pass));
        }
        ++p;
        if (b == kSb) {
          pass = p;
          in_ = In::SubOption;
          sub_.assign("\xFF\xFA");
          subLength_ = 0;
          break;
        }
        inCommand_ = b;
        in_ = b >= kWill && b <= kDont ? In::Option : In::Data;
        break;
      }
      case In::Option:
        // libtelnet reports no event when an option we asked for is
        // refused: a WONT TERMINAL-TYPE is looked for here.
        if (inCommand_ == kWont && uint8_t(*p) == TELNET_TELOPT_TTYPE && ttype_ == TerminalType::Asked)
          ttype_ = TerminalType::Refused;
        ++p;
        in_ = In::Data;
        break;
      case In::SubOption: {
        // The option of the subnegotiation, whatever its value (255 too),
        // as libtelnet takes it; one libtelnet would act on reaches it as
        // one it only reports.
        const char option = OnlyToReport(uint8_t(*p)) ? char(kReportedOnly) : *p;
        KeepSub(&option, 1);
        ++p;
        in_ = In::Sub;
        break;
      }
      case In::Sub: {
        const void* iac = std::memchr(p, kIac, size_t(end - p));
        const char* stop = iac ? static_cast<const char*>(iac) : end;
        KeepSub(p, size_t(stop - p));
        p = stop;
        if (iac) {
          ++p;
          in_ = In::SubIac;
        }
        break;
      }
      case In::SubIac: {
        const uint8_t b = uint8_t(*p);
        if (b == kIac) {
          KeepSub("\xFF\xFF", 2);  // a 255 of the data
          ++p;
          in_ = In::Sub;
          break;
        }
        EndSub();
        if (b == kSe) {
          ++p;
          in_ = In::Data;
        } else {
          // Any other command ends the subnegotiation before its IAC SE, as
          // libtelnet takes it; the command is one of its own.
          in_ = In::Iac;
          heldIac_ = true;
        }
        pass = p;
        break;
      }
    }
  }
  switch (in_) {
    case In::Data:
    case In::Option:
      Give(pass, size_t(end - pass));
      break;
    case In::Iac:
      // The IAC that ends the piece waits for the byte after it.
      if (!heldIac_ && end > pass) {
        Give(pass, size_t(end - 1 - pass));
        heldIac_ = true;
      }
      break;
    case In::SubOption:
    case In::Sub:
    case In::SubIac:
      break;
  }
  sendTo_ = nullptr;
  decoding_ = nullptr;
}

void TelnetCodec::Give(const char* data, size_t n) {
  if (n > 0) telnet_recv(telnet_, data, n);
}

void TelnetCodec::KeepSub(const char* data, size_t n) {
  subLength_ += n;
  // Once too long, nothing more of it is kept: it is only counted, to its
  // end.
  if (subLength_ > kSubnegotiationMax) {
    std::string().swap(sub_);
    return;
  }
  sub_.append(data, n);
}

void TelnetCodec::EndSub() {
  if (subLength_ <= kSubnegotiationMax) {
    sub_ += "\xFF\xF0";
    Give(sub_.data(), sub_.size());
  } else if (decoding_) {
    decoding_->events.push_back(Event{Event::Kind::Error, 0,
                                      "a subnegotiation of " + std::to_string(subLength_) +
                                          " bytes, longer than the " + std::to_string(kSubnegotiationMax) +
                                          " kept, was dropped"});
  }
  sub_.clear();
  subLength_ = 0;
}

void TelnetCodec::Keys(const char* data, size_t n) {
  std::string& keys = decoding_->keys;
  size_t i = 0;
  // CR LF and CR NUL from a telnet caller are one CR, also when the two
  // come in two pieces.
  if (crSeen_ && n > 0) {
    crSeen_ = false;
    if (data[0] == '\n' || data[0] == 0) i = 1;
  }
  while (i < n) {
    const void* cr = std::memchr(data + i, '\r', n - i);
    if (!cr) {
      keys.append(data + i, n - i);
      return;
    }
    const size_t at = size_t(static_cast<const char*>(cr) - data);
    keys.append(data + i, at + 1 - i);
    i = at + 1;
    if (i == n) {
      crSeen_ = true;
      return;
    }
    if (data[i] == '\n' || data[i] == 0) ++i;
  }
}

void TelnetCodec::OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
  auto* codec = static_cast<TelnetCodec*>(self);
  using Kind = Event::Kind;
  auto event = [codec](Kind kind, uint8_t code, std::string data = {}) {
    if (codec->decoding_) codec->decoding_->events.push_back(Event{kind, code, std::move(data)});
  };
  switch (ev->type) {
    case TELNET_EV_DATA:
      if (codec->decoding_) codec->Keys(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_SEND:
      if (codec->sendTo_) codec->sendTo_->append(ev->data.buffer, ev->data.size);
      break;
    case TELNET_EV_IAC:
      event(Kind::Command, ev->iac.cmd);
      break;
    case TELNET_EV_WILL:
      event(Kind::Will, ev->neg.telopt);
      // The terminal agrees to tell its type: ask for the name.
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && codec->ttype_ == TerminalType::Asked)
        telnet_ttype_send(codec->telnet_);
      break;
    case TELNET_EV_WONT:
      event(Kind::Wont, ev->neg.telopt);
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && codec->ttype_ == TerminalType::Asked)
        codec->ttype_ = TerminalType::Refused;
      break;
    case TELNET_EV_TTYPE:
      if (ev->ttype.cmd == TELNET_TTYPE_IS && codec->ttype_ == TerminalType::Asked) {
        std::string name = ev->ttype.name ? ev->ttype.name : "";
        if (name.size() > kTerminalTypeMax) name.resize(kTerminalTypeMax);
        codec->ttypeName_ = std::move(name);
        codec->ttype_ = codec->ttypeName_.empty() ? TerminalType::Refused : TerminalType::Answered;
      }
      break;
    case TELNET_EV_DO:
      event(Kind::Do, ev->neg.telopt);
      break;
    case TELNET_EV_DONT:
      event(Kind::Dont, ev->neg.telopt);
      break;
    case TELNET_EV_SUBNEGOTIATION:
      event(Kind::Subnegotiation, ev->sub.telopt, std::string(ev->sub.buffer, ev->sub.size));
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      event(Kind::Error, 0, ev->error.msg ? ev->error.msg : "");
      break;
    default:
      break;  // the decoded forms of subnegotiations already reported
  }
}

void TelnetCodec::Encode(std::string_view text, std::string* out) {
  const char* data = text.data();
  const char* end = data + text.size();
  while (data < end) {
    const char* iac = static_cast<const char*>(std::memchr(data, char(kIac), size_t(end - data)));
    if (!iac) {
      out->append(data, size_t(end - data));
      break;
    }
    out->append(data, size_t(iac - data) + 1);
    out->push_back(char(kIac));
    data = iac + 1;
  }
}

void TelnetCodec::Written(std::string_view bytes) {
  bool done;
  for (char c : bytes) outState_ = Step(outState_, uint8_t(c), &done);
}

void TelnetCodec::ForgetWritten() { outState_ = 0; }

std::string TelnetCodec::CommandsOf(std::string_view pending) const {
  std::string keep;
  uint8_t st = outState_;
  bool head = st != 0;  // completes a command partly written
  std::string cmd;
  for (char c : pending) {
    uint8_t b = uint8_t(c);
    bool done;
    uint8_t next = Step(st, b, &done);
    if (st != 0 || next != 0) cmd.push_back(c);
    st = next;
    if (done) {
      bool escapedData = cmd.size() == 2 && uint8_t(cmd[0]) == kIac && uint8_t(cmd[1]) == kIac;
      if (head || !escapedData) keep += cmd;
      head = false;
      cmd.clear();
    }
  }
  keep += cmd;
  return keep;
}

}  // namespace kf
