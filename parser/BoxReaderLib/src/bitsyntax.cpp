#include "bitsyntax.h"

#include <algorithm>
#include <array>
#include <utility>

#include "bitreader.h"
#include "checked.h"
#include "log.h"

/// Fails the run. The message ends with the place in the syntax.
#define FAIL_AT(format)                                                              \
  do {                                                                               \
    if (running()) SARN_LOG(kLogError, "video_fmt_bs_process: " format, position()); \
    stop(State::kFailed);                                                            \
  } while (false)

namespace sarn {
namespace {

/// Where the data holds a value.
struct BitField {
  uint32_t offset = UINT32_MAX;  // of one that was computed
  uint32_t size = 0;
};

void logValue(const char* kind, std::string_view name, uint32_t value, BitField field) {
  SARN_LOG(kLogLow, "video_fmt_mp4r_bs_callback: offset %u, size %u:", field.offset, field.size);
  SARN_LOG(kLogLow, "video_fmt_mp4r_bs_callback: %s '%.*s' = '0x%x'", kind, static_cast<int>(name.size()), name.data(),
           value);
}

/// Like the readers it stays stopped: every step after the first stop does nothing and gives 0.
class Interpreter {
 public:
  Interpreter(std::string_view syntax, ByteSpan data, video_fmt_bs_callback_type callback, void* clientData)
      : m_syntax(syntax), m_bits(data), m_callback(callback), m_clientData(clientData) {}

  bool run() {
    runRange({0, m_syntax.size()});
    return m_state != State::kFailed;
  }

 private:
  enum class State : uint8_t { kRunning, kReturning, kEnded, kFailed };
  enum class Kind : uint8_t { kVariable, kFunction, kTable };
  static constexpr size_t kMaxDepth = 64;
  static constexpr size_t kMaxNameSize = 200;

  struct Range {
    size_t begin, end;
  };
  struct Name {
    Range text;
    Kind kind;
    uint32_t value;  // of a table, its columns
    Range body;      // in the syntax; of a table, in m_cells
  };

  class Level {
   public:
    explicit Level(Interpreter& owner) : m_depth(owner.m_depth) {
      if (++m_depth <= kMaxDepth) return;
      SARN_LOG(kLogError, "video_fmt_bs_parse_nbits: video bitstream position stack overflow");
      owner.stop(State::kFailed);
    }
    ~Level() { --m_depth; }

   private:
    size_t& m_depth;
  };

  bool running() const { return m_state == State::kRunning; }
  void stop(State state) {
    if (running()) m_state = state;
  }
  uint32_t position() const { return static_cast<uint32_t>(m_at); }
  uint32_t bitOffset() const { return static_cast<uint32_t>(m_bits.position()); }
  std::string_view textOf(Range range) const { return m_syntax.substr(range.begin, range.end - range.begin); }

  // The text

  /// The next character that is not white space, or 0.
  char look() {
    while (m_at < m_syntax.size() && (m_syntax[m_at] == ' ' || m_syntax[m_at] == '\n')) ++m_at;
    return running() && m_at < m_syntax.size() ? m_syntax[m_at] : '\0';
  }

  char take() {
    const char next = look();
    if (next != '\0') {
      ++m_at;
    } else {
      FAIL_AT("unexpected end of syntax at pos=%u!");
    }
    return next;
  }

  Range takeName() {
    if (take() != '\'') FAIL_AT("error in bitstream - expected single-quoted name at pos=%u!");
    const Range name{m_at, m_syntax.find('\'', m_at)};
    if (name.end - name.begin > kMaxNameSize) FAIL_AT("error in bitstream - constant name too long at pos=%u!");
    if (!running()) return {};
    m_at = name.end + 1;
    return name;
  }

  /// What lies between a brace and its match.
  Range takeBlock() {
    if (take() != '{') FAIL_AT("error in bitstream - expected open-brace at pos=%u!");
    const size_t begin = m_at;
    size_t open = 1;
    for (size_t at = begin; running() && at < m_syntax.size(); ++at) {
      if (m_syntax[at] == '{') ++open;
      if (m_syntax[at] != '}' || --open != 0) continue;
      m_at = at + 1;
      return {begin, at};
    }
    FAIL_AT("error in bitstream - unmatched open-brace at pos=%u!");
    return {};
  }

  uint32_t takeCount() {
    if (look() < '0' || look() > '9') return takeVariable();
    uint64_t count = 0;
    while (running() && m_at < m_syntax.size() && m_syntax[m_at] >= '0' && m_syntax[m_at] <= '9') {
      count = narrow(count * 10 + static_cast<uint64_t>(m_syntax[m_at++] - '0'));
    }
    return static_cast<uint32_t>(count);
  }

  uint32_t takeHexadecimal() {
    uint32_t value = 0;
    size_t digits = 0;
    for (char digit = take(); running() && digit != '#'; digit = take()) {
      const size_t index = std::string_view("0123456789ABCDEF").find(digit);
      if (index == std::string_view::npos) FAIL_AT("expected hexadecimal digit for value field in syntax at pos=%u");
      if (++digits > 8) FAIL_AT("hexadecimal constant exceeds 32 bits at pos=%u!");
      if (running()) value = value << 4 | static_cast<uint32_t>(index);
    }
    return value;
  }

  // Names

  Name* find(Range name) {
    const std::string_view text = textOf(name);
    for (size_t i = m_nameCount; i > 0; --i) {
      if (textOf(m_names[i - 1].text) == text) return &m_names[i - 1];
    }
    return nullptr;
  }

  const Name* takeDeclared(Kind kind) {
    const Name* name = find(takeName());
    return running() && name != nullptr && name->kind == kind ? name : nullptr;
  }

  uint32_t takeVariable() {
    if (const Name* name = takeDeclared(Kind::kVariable)) return name->value;
    FAIL_AT("unknown variable referenced at pos=%u");
    return 0;
  }

  void declare(const Name& name) {
    if (find(name.text) != nullptr) FAIL_AT("name referenced at pos=%u is already declared!");
    if (m_nameCount == m_names.size()) FAIL_AT("name heap overflow at pos=%u");
    if (running()) m_names[m_nameCount++] = name;
  }

  void assign(Range text, uint32_t value, BitField field = {}) {
    Name* name = find(text);
    if (name == nullptr) {
      declare({.text = text, .kind = Kind::kVariable, .value = value, .body = {}});
    } else if (name->kind == Kind::kVariable) {
      name->value = value;
    } else {
      FAIL_AT("name referenced at pos=%u is not a variable!");
    }
    if (!running()) return;
    logValue("variable", textOf(text), value, field);
    if (!m_callback(m_clientData, textOf(text), value)) stop(State::kEnded);
  }

  // The data

  uint32_t read(uint32_t count) {
    if (count > 32 && running()) {
      SARN_LOG(kLogError, "video_fmt_bs_process: in_buffer too small to support this read request!");
      stop(State::kFailed);
    }
    if (!running()) return 0;
    const uint32_t value = m_bits.ReadBits(count);
    if (m_bits.ok()) return value;
    SARN_LOG(kLogMedium, "video_fmt_bs_process:unexpected end of data!");
    stop(State::kFailed);
    return 0;
  }

  uint32_t lookAhead(uint32_t count, bool fromNextByte) {
    BitReader ahead = m_bits;
    if (fromNextByte) ahead.alignToByte();
    const uint32_t value = ahead.ReadBits(count);
    if (!ahead.ok()) stop(State::kEnded);
    return value;
  }

  // Expressions

  uint32_t narrow(uint64_t value) {
    if (value > UINT32_MAX) FAIL_AT("arithmetic overflow at pos=%u!");
    return running() ? static_cast<uint32_t>(value) : 0;
  }

  uint32_t evaluate() {
    const Level level(*this);
    if (look() == '\'') return takeVariable();
    const char operation = take();
    switch (operation) {
      case '#': return takeHexadecimal();
      case 'o': return bitOffset();
      case '!': return evaluate() == 0;
      case '~': return ~evaluate();
      case 'n':
      case 'N':
      case 'r': {
        const uint32_t count = takeCount();
        const uint32_t low = evaluate();
        const uint32_t high = operation == 'r' ? evaluate() : low;
        const uint32_t next = lookAhead(count, operation == 'N');
        return next >= low && next <= high;
      }
      default: return evaluateBinary(operation);
    }
  }

  uint32_t evaluateBinary(char operation) {
    if (std::string_view("|&OA<>+-*/=LG").find(operation) == std::string_view::npos) {
      FAIL_AT("unknown value type at pos=%u!");
      return 0;
    }
    const uint32_t x = evaluate();
    const uint32_t y = evaluate();
    switch (operation) {
      case '|': return x != 0 || y != 0;
      case '&': return x != 0 && y != 0;
      case 'O': return x | y;
      case 'A': return x & y;
      case '<': return static_cast<uint32_t>(uint64_t{x} << y % 32);
      case '>': return x >> y % 32;
      case '+': return narrow(uint64_t{x} + y);
      case '-': return narrow(x >= y ? x - y : UINT64_MAX);
      case '*': return narrow(uint64_t{x} * y);
      case '/': return y != 0 ? x / y : 0;
      case '=': return x == y;
      case 'L': return x < y;
      default: return x > y;
    }
  }

  // Statements

  void runRange(Range range) {
    const Level level(*this);
    const size_t resume = std::exchange(m_at, range.begin);
    while (look() != '\0' && m_at < range.end) runStatement();
    m_at = resume;
  }

  void runStatement() {
    const char statement = take();
    switch (statement) {
      case 'v': {
        const BitField field{bitOffset(), takeCount()};
        const Range name = takeName();
        return assign(name, read(field.size), field);
      }
      case '=': {
        const Range name = takeName();
        return assign(name, evaluate());
      }
      case 'c':
      case 'r': return runCheck(statement == 'r');
      case '?': {
        const bool condition = evaluate() != 0;
        const Range then = takeBlock();
        const Range otherwise = takeBlock();
        return runRange(condition ? then : otherwise);
      }
      case 'w':
      case 'd': return runLoop(statement == 'w');
      case 'f': return declare({.text = takeName(), .kind = Kind::kFunction, .value = 0, .body = takeBlock()});
      case 's': return runCall();
      case 't': return declareTable();
      case 'V': return runTableCode();
      case 'R': return stop(State::kReturning);
      case '!': FAIL_AT("'!' statement hit at pos=%u!"); return;
      default: FAIL_AT("unknown statement type at pos=%u!");
    }
  }

  void runCheck(bool isRange) {
    const uint32_t count = takeCount();
    const Range name = takeName();
    const uint32_t low = evaluate();
    const uint32_t high = isRange ? evaluate() : low;
    const uint32_t offset = bitOffset();
    const uint32_t found = read(count);
    if (!running()) return;
    if (found >= low && found <= high) return logValue("constant", textOf(name), found, {offset, count});
    if (isRange) {
      SARN_LOG(kLogError, "video_fmt_bs_process: error in bitstream - expected %u-%u at offset %u!", low, high, offset);
    } else {
      SARN_LOG(kLogError, "video_fmt_bs_process: error in bitstream - expected %u at offset %u, but found %u!", low,
               offset, found);
    }
    stop(State::kFailed);
  }

  void runLoop(bool testFirst) {
    const size_t start = m_at;
    for (bool again = true; again && running();) {
      m_at = start;
      if (testFirst) again = evaluate() != 0;
      const Range body = takeBlock();
      if (again) runRange(body);
      if (!testFirst) again = evaluate() != 0;
    }
  }

  void runCall() {
    const Name* function = takeDeclared(Kind::kFunction);
    if (function == nullptr) {
      FAIL_AT("undeclared function called at pos=%u");
      return;
    }
    const std::string_view name = textOf(function->text);
    SARN_LOG(kLogLow, "video_fmt_mp4r_bs_callback: function call '%.*s' at offset %u", static_cast<int>(name.size()),
             name.data(), bitOffset());
    runRange(function->body);
    if (m_state == State::kReturning) m_state = State::kRunning;
    if (running()) SARN_LOG(kLogLow, "video_fmt_mp4r_bs_callback: function returned at offset %u", bitOffset());
  }

  void declareTable() {
    const uint32_t columns = takeCount();
    const Range name = takeName();
    const Range values = takeBlock();
    const size_t first = m_cellCount;
    const size_t resume = std::exchange(m_at, values.begin);
    while (look() != '\0' && m_at < values.end) {
      if (m_cellCount == m_cells.size()) FAIL_AT("name heap overflow at pos=%u");
      if (running()) m_cells[m_cellCount++] = evaluate();
    }
    m_at = resume;
    if (columns < 2 || (m_cellCount - first) % columns != 0) FAIL_AT("missing table elements at pos=%u!");
    declare({.text = name, .kind = Kind::kTable, .value = columns, .body = {first, m_cellCount}});
  }

  void runTableCode() {
    const Name* table = takeDeclared(Kind::kTable);
    if (table == nullptr) {
      FAIL_AT("undeclared table used at pos=%u");
      return;
    }
    for (size_t row = table->body.begin; row < table->body.end; row += table->value) {
      BitReader ahead = m_bits;
      if (ahead.ReadBits(m_cells[row]) != m_cells[row + 1] || !ahead.ok()) continue;
      const BitField code{bitOffset(), m_cells[row]};
      m_bits = ahead;
      for (size_t column = 2; column < table->value; ++column) assign(takeName(), m_cells[row + column], code);
      return;
    }
    FAIL_AT("error in bitstream - no match in table found, pos=%u");
  }

  std::string_view m_syntax;
  size_t m_at = 0;
  BitReader m_bits;
  video_fmt_bs_callback_type m_callback;
  void* m_clientData;
  State m_state = State::kRunning;
  size_t m_depth = 0;
  size_t m_nameCount = 0;
  size_t m_cellCount = 0;
  std::array<Name, 96> m_names;
  std::array<uint32_t, 256> m_cells;
};

}  // namespace

video_fmt_bs_status_type video_fmt_bs_decode(std::string_view syntax, ByteSpan data,
                                             video_fmt_bs_callback_type callback, void* client_data) {
  return Interpreter(syntax, data, callback, client_data).run() ? VIDEO_FMT_BS_DONE : VIDEO_FMT_BS_FAILURE;
}

}  // namespace sarn
