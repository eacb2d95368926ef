/*
 * Converts between numbers, booleans, dates and text, and wraps the string, path, file system and
 * huge page calls that go with them. The parsing functions come in layers: the TryStrTo functions
 * do the work and report failure as false, the StrTo ones turn that into EConvertError, and the
 * Def ones into a default value. Float output meets in FloatToStrF, which FormatArgs also uses,
 * and the error texts with arguments are themselves built by Format. Text is handled as bytes with
 * ASCII-only case folding, so results do not depend on a locale. String positions taken and
 * returned by Copy and Pos count from 1.
 */
#include "base/OstrelSysUtils.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>

namespace ostrel {

// ---------------------------------------------------------------------------------------------
// Errors

void RaiseListIndexError(int64_t index) {
  throw EListError(Format("List index (%d) out of bounds", index));
}

void RaiseRangeError() { throw ERangeError("Range check error"); }

std::string SysErrorMessage(int error) {
  char buf[256];
  // GNU strerror_r returns the text (maybe not in buf).
  const char* text = strerror_r(error, buf, sizeof(buf));
  return text ? text : "";
}

// Throws in either case, so control does not come back to the caller. Code 0 means there is no
// system text to show and gets a fixed message instead.
void RaiseLastOSError(int error) {
  if (error == 0) throw EOSError("A call to an OS function failed");
  throw EOSError(Format("System error, (OS Code %d):\n%s", error, SysErrorMessage(error)));
}

// ---------------------------------------------------------------------------------------------
// Floats to text

namespace {

// Decimal digits and exponent of |value| rounded to `precision` significant digits:
// value = 0.d1d2d3... * 10^(exponent + 1), digits without trailing zeros (at least "0").
struct TDecimal {
  std::string Digits;
  int Exponent = 0;  // of the first digit: d1.d2d3 * 10^Exponent
};

// Lets to_chars do the rounding and then takes its text apart: 1234.5 with precision 15 gives
// "1.23450000000000e+03", hence Digits "12345" and Exponent 3. The value must be finite, because
// "inf" and "nan" have no 'e' to split at; FloatToStrF filters those out first. The sign is
// dropped and is the caller's job.
TDecimal ToDecimal(double value, int precision) {
  if (precision < 1) precision = 1;
  // 17 significant digits are enough to tell any two doubles apart.
  if (precision > 17) precision = 17;
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(value), std::chars_format::scientific,
                           precision - 1);
  std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  TDecimal d;
  size_t e = text.find('e');
  for (size_t i = 0; i < e; ++i)
    if (text[i] != '.') d.Digits += text[i];
  // from_chars accepts a '-' but not a '+', so a plus sign has to be stepped over.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  d.Exponent);
  while (d.Digits.size() > 1 && d.Digits.back() == '0') d.Digits.pop_back();
  if (d.Digits == "0") d.Exponent = 0;
  return d;
}

std::string SpecialFloat(double value) {
  // NaN has to be tested first: it compares false with 0 and would come out as "+Inf" below.
  if (std::isnan(value)) return "Nan";
  return value < 0 ? "-Inf" : "+Inf";
}

// The sign does not count towards minDigits: 7 with three digits and alwaysSign gives "+007", -7
// with 0 digits gives "-7".
std::string ExponentText(int exponent, int minDigits, bool alwaysSign) {
  std::string r;
  if (exponent < 0) r += '-';
  else if (alwaysSign) r += '+';
  std::string digits = std::to_string(std::abs(exponent));
  if (static_cast<int>(digits.size()) < minDigits)
    digits.insert(0, static_cast<size_t>(minDigits) - digits.size(), '0');
  return r + digits;
}

std::string FixedText(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 18) decimals = 18;
  // The largest double has 309 digits before the point; with sign, point and 18 decimals that
  // makes 329 characters, so the buffer is large enough for any finite value.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return "0";
  return std::string(buf, res.ptr);
}

// Expects non-empty output of FixedText. Sign and decimals are cut off first, so that only integer
// digits are grouped: "-1234567.89" becomes "-1,234,567.89".
std::string AddThousands(const std::string& fixed) {
  size_t start = (fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  if (dot == std::string::npos) dot = fixed.size();
  std::string intPart = fixed.substr(start, dot - start), grouped;
  for (size_t i = 0; i < intPart.size(); ++i) {
    // A comma goes in where the number of digits still to come is a multiple of three; i > 0
    // prevents a leading one, as in "123".
    if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += ',';
    grouped += intPart[i];
  }
  return fixed.substr(0, start) + grouped + fixed.substr(dot);
}

}  // namespace

// The meaning of `digits` depends on the format: the least number of exponent digits for ffGeneral
// and ffExponent, the number of decimals for ffFixed and ffNumber. The latter two ignore
// `precision`.
std::string FloatToStrF(double value, TFloatFormat format, int precision, int digits) {
  if (!std::isfinite(value)) return SpecialFloat(value);
  switch (format) {
    case TFloatFormat::ffGeneral: {
      // A precision outside the range is replaced by 15, not moved to the nearest limit.
      if (precision > 15 || precision < 1) precision = 15;
      TDecimal d = ToDecimal(value, precision);
      // ToDecimal works on the absolute value, so the sign is put back here. Negative zero is not
      // less than 0 and prints as plain "0".
      std::string sign = (value < 0 && d.Digits != "0") ? "-" : "";
      // Exponents from -5 to precision - 1 are written out in full. 0.00001 stays as it is, while
      // 0.000001 becomes "1E-6".
      if (d.Exponent < -5 || d.Exponent >= precision) {
        std::string r = sign + d.Digits.substr(0, 1);
        if (d.Digits.size() > 1) r += "." + d.Digits.substr(1);
        return r + "E" + ExponentText(d.Exponent, digits, false);
      }
      std::string r = sign;
      if (d.Exponent < 0) {
        // An exponent of -n needs n - 1 zeros after the point: 0.0012 has Digits "12" and Exponent
        // -3, giving "0." + "00" + "12".
        r += "0." + std::string(static_cast<size_t>(-d.Exponent - 1), '0') + d.Digits;
      } else {
        size_t intDigits = static_cast<size_t>(d.Exponent) + 1;
        // ToDecimal removed trailing zeros, so integer places may have to be filled up again: 1200
        // arrives as "12" with Exponent 3 and gets two zeros. 1234.5 has more digits than integer
        // places and is split by the point instead.
        if (d.Digits.size() <= intDigits) {
          r += d.Digits + std::string(intDigits - d.Digits.size(), '0');
        } else {
          r += d.Digits.substr(0, intDigits) + "." + d.Digits.substr(intDigits);
        }
      }
      return r;
    }
    // Does not go through ToDecimal, because trailing zeros are kept here: 1.5 with precision 15
    // and three exponent digits gives "1.50000000000000E+000".
    case TFloatFormat::ffExponent: {
      if (precision > 18 || precision < 1) precision = 15;
      char buf[64];
      auto res = std::to_chars(buf, buf + sizeof(buf), std::fabs(value),
                               std::chars_format::scientific, precision - 1);
      std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
      size_t e = text.find('e');
      int exponent = 0;
      std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                      exponent);
      std::string r = (value < 0) ? "-" : "";
      return r + std::string(text.substr(0, e)) + "E" + ExponentText(exponent, digits, true);
    }
    case TFloatFormat::ffFixed:
      return FixedText(value, digits);
    case TFloatFormat::ffNumber:
      return AddThousands(FixedText(value, digits));
  }
  return FloatToStr(value);
}

std::string FloatToStr(double value) {
  // The general form with 15 digits is to_chars' "%.15g" with another exponent notation
  // ("1.5E-7" for "1.5e-07"), except that the decimal exponent -5 stays fixed-point; that
  // case, zeros, NaN and infinities take the long road.
  if (value != 0 && std::isfinite(value)) {
    char buf[48];
    auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::general, 15);
    if (res.ec == std::errc()) {
      char* e = std::find(buf, res.ptr, 'e');
      // Without an 'e' the text is already in fixed-point form and needs no change.
      if (e == res.ptr) return std::string(buf, res.ptr);
      int exponent = 0;
      std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exponent);
      if (exponent != -5) {
        *e = 'E';
        // Rewrites the exponent in place, which loses the plus sign and leading zeros: "1e+20"
        // becomes "1E20". The new text is never longer than the old one.
        auto end = std::to_chars(e + 1, buf + sizeof(buf), exponent);
        return std::string(buf, end.ptr);
      }
    }
  }
  // This cannot loop back, since the ffGeneral case returns by itself and never reaches the
  // FloatToStr call at the end of FloatToStrF.
  return FloatToStrF(value, TFloatFormat::ffGeneral, 15, 0);
}

// ---------------------------------------------------------------------------------------------
// Text to floats

bool TryStrToFloat(std::string_view s, double& value) {
  if (s.size() >= 256) return false;
  // The common case without copying: optional '-', a digit first, the whole text taken by
  // from_chars without a range error. Whatever it accepts, the full grammar below accepts
  // with the same value.
  {
    size_t digit = (!s.empty() && s[0] == '-') ? 1 : 0;
    // The digit test keeps words such as "inf" or "nan" away from from_chars, which has its own
    // rules for them; they are recognised further down.
    if (s.size() > digit && s[digit] >= '0' && s[digit] <= '9') {
      double v;
      auto res = std::from_chars(s.data(), s.data() + s.size(), v);
      // A partial match such as "12" out of "12 " is no failure yet; the slower path below trims
      // and tries again.
      if (res.ec == std::errc() && res.ptr == s.data() + s.size()) {
        value = v;
        return true;
      }
    }
  }
  size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  s = s.substr(b, e - b);
  if (s.empty()) return false;
  std::string_view body = s;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (SameText(body, "inf") || SameText(body, "infinity")) {
    value = negative ? -HUGE_VAL : HUGE_VAL;
    return true;
  }
  if (SameText(body, "nan")) {
    value = std::nan("");
    return true;
  }
  // Validate the grammar ourselves: from_chars takes neither '+' nor a lone '.'.
  size_t i = 0, mantissaDigits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissaDigits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissaDigits;
  }
  // At least one digit is needed on either side of the point, so "." and "e5" are refused.
  if (mantissaDigits == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != body.size()) return false;
  double v = 0;
  std::string buf(body);
  if (buf[0] == '.') buf.insert(0, "0");
  auto res = std::from_chars(buf.data(), buf.data() + buf.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero, as the class library's conversion does.
    size_t ePos = buf.find_first_of("eE");
    // With fewer than 256 characters the digits alone cannot leave the range of a double, so the
    // exponent must have done it, and its sign tells underflow from overflow: "1e-400" gives 0,
    // "1e400" infinity.
    bool tiny = ePos != std::string::npos && buf[ePos + 1] == '-';
    v = tiny ? 0.0 : HUGE_VAL;
  } else if (res.ec != std::errc() || res.ptr != buf.data() + buf.size()) {
    return false;
  }
  // The sign was cut off before parsing and is applied last, so it also reaches the infinity or
  // zero chosen above.
  value = negative ? -v : v;
  return true;
}

bool TryStrToFloat(std::string_view s, float& value) {
  double d;
  if (!TryStrToFloat(s, d)) return false;
  value = static_cast<float>(d);
  return true;
}

double StrToFloat(std::string_view s) {
  double v;
  if (!TryStrToFloat(s, v)) throw EConvertError(Format("'%s' is not a valid floating point value", s));
  return v;
}

double StrToFloatDef(std::string_view s, double def) {
  double v;
  return TryStrToFloat(s, v) ? v : def;
}

// ---------------------------------------------------------------------------------------------
// Integers and text

std::string IntToStr(int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

std::string UIntToStr(uint64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value);
  return std::string(buf, res.ptr);
}

// `digits` is a minimum: 255 with 4 gives "00FF", and longer numbers are not cut.
std::string IntToHex(uint64_t value, int digits) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, 16);
  std::string r(buf, res.ptr);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (static_cast<int>(r.size()) < digits) r.insert(0, static_cast<size_t>(digits) - r.size(), '0');
  return r;
}

namespace {

// Parses an unsigned magnitude, decimal or hex ("$", "0x", "0X"); no sign, no spaces.
bool ParseMagnitude(std::string_view s, uint64_t& value) {
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), value, base);
  // from_chars stops at the first character it cannot use, so the end check is what refuses "12x".
  // For an unsigned target it takes no '-' either, which rules out a second sign as in "--5".
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

std::string_view SkipLeadingBlanks(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

}  // namespace

// Parses sign and magnitude separately, so "-$10" gives -16. Leading blanks and tabs are skipped,
// trailing ones make it fail, unlike in TryStrToFloat. Hex input is no bit pattern:
// "$FFFFFFFFFFFFFFFF" is out of range here and does not give -1.
bool TryStrToInt64(std::string_view s, int64_t& value) {
  s = SkipLeadingBlanks(s);
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t m;
  if (!ParseMagnitude(s, m)) return false;
  if (negative) {
    // The negative side reaches one further than the positive one, so a magnitude of exactly 2^63
    // is allowed.
    if (m > uint64_t(INT64_MAX) + 1) return false;
    // Negating in unsigned arithmetic avoids signed overflow: 2^63 maps to itself and converts to
    // INT64_MIN.
    value = static_cast<int64_t>(0 - m);
  } else {
    if (m > uint64_t(INT64_MAX)) return false;
    value = static_cast<int64_t>(m);
  }
  return true;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  int64_t v;
  if (!TryStrToInt64(s, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryStrToUInt64(std::string_view s, uint64_t& value) {
  s = SkipLeadingBlanks(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  return ParseMagnitude(s, value);
}

int64_t StrToInt64(std::string_view s) {
  int64_t v;
  if (!TryStrToInt64(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", s));
  return v;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", s));
  return v;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
  int64_t v;
  return TryStrToInt64(s, v) ? v : def;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
  int32_t v;
  return TryStrToInt(s, v) ? v : def;
}

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  // "-1" stands for true; TryStrToBool reads it back, since it takes any non-zero integer as true.
  return value ? "-1" : "0";
}

bool TryStrToBool(std::string_view s, bool& value) {
  if (SameText(s, "true")) { value = true; return true; }
  if (SameText(s, "false")) { value = false; return true; }
  int64_t i;
  if (TryStrToInt64(s, i)) { value = i != 0; return true; }
  return false;
}

bool StrToBool(std::string_view s) {
  bool v;
  if (!TryStrToBool(s, v)) throw EConvertError(Format("'%s' is not a valid boolean value", s));
  return v;
}

// ---------------------------------------------------------------------------------------------
// Format

namespace {

// Must stay noreturn: callers use it in branches that leave a variable unset and go on as if the
// branch had ended. The bad format is passed as an argument, so its percent signs are not
// interpreted again.
[[noreturn]] void FormatError(std::string_view format) {
  throw EConvertError(Format("Format '%s' invalid or incompatible with argument", format));
}

}  // namespace

// Walks the format once, copying literal runs and turning each specifier into `piece`, which is
// padded and appended. argIndex moves on with each argument used. Bad syntax, a missing argument
// or one of the wrong kind ends in EConvertError.
std::string FormatArgs(std::string_view format, const std::vector<TFormatArg>& args) {
  // The error message itself goes through here with one string argument and "%s" only,
  // so it can never recurse into an error.
  std::string out;
  out.reserve(format.size() + 16);
  size_t argIndex = 0, i = 0;
  const size_t n = format.size();
  while (i < n) {
    char c = format[i];
    if (c != '%') {
      size_t next = format.find('%', i);
      if (next == std::string_view::npos) next = n;
      out.append(format.substr(i, next - i));
      i = next;
      continue;
    }
    ++i;
    if (i >= n) FormatError(format);
    if (format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // ["index:"] ["-"] [width] ["." prec] type
    auto readNumber = [&](int& value, bool allowStar = true) -> bool {
      // A '*' takes its number from the argument list, ahead of the value itself: "%*d" with 5 and
      // 42 gives 42 padded to five places. Without digits or star the function returns false and
      // leaves `value` as it was.
      if (allowStar && i < n && format[i] == '*') {
        ++i;
        if (argIndex >= args.size() || args[argIndex].Kind() != TFormatArg::TKind::Integer)
          FormatError(format);
        value = static_cast<int>(args[argIndex++].AsInteger());
        return true;
      }
      size_t start = i;
      while (i < n && format[i] >= '0' && format[i] <= '9') ++i;
      if (i == start) return false;
      // At most six digits are allowed, so the number always fits an int.
      if (i - start > 6) FormatError(format);
      std::from_chars(format.data() + start, format.data() + i, value);
      return true;
    };
    int first = -1;
    bool leftJustify = false;
    size_t save = i;
    // A leading number may be an index or a width, and only the colon tells. For "%8d" there is
    // none, so the position is reset and the 8 is read again as width.
    if (readNumber(first, false) && i < n && format[i] == ':') {
      // The index also moves the running position: after "%1:d" a plain "%d" takes argument 2.
      argIndex = static_cast<size_t>(first);
      ++i;
    } else {
      i = save;
    }
    if (i < n && format[i] == '-') {
      leftJustify = true;
      ++i;
    }
    int width = -1, precision = -1;
    readNumber(width);
    if (i < n && format[i] == '.') {
      ++i;
      // A lone point means precision 0, while -1 stands for no precision given.
      if (!readNumber(precision)) precision = 0;
    }
    if (i >= n) FormatError(format);
    char type = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    ++i;
    if (argIndex >= args.size()) FormatError(format);
    const TFormatArg& a = args[argIndex++];
    using K = TFormatArg::TKind;
    std::string piece;
    switch (type) {
      case 'd':
      case 'u': {
        if (a.Kind() == K::Integer) {
          int64_t v = a.AsInteger();
          if (type == 'u' && v < 0) {
            // A negative value is cut to the argument's own size: -1 in four bytes prints as
            // 4294967295, not as a 64-bit number. Eight bytes need their own case because shifting
            // a 64-bit value by 64 is undefined.
            uint64_t mask = a.Bytes() >= 8 ? ~uint64_t(0) : ((uint64_t(1) << (a.Bytes() * 8)) - 1);
            piece = UIntToStr(static_cast<uint64_t>(v) & mask);
          } else {
            // The magnitude is formed in unsigned arithmetic, as INT64_MIN has no positive
            // counterpart in int64_t.
            piece = UIntToStr(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
          }
          if (precision >= 0 && static_cast<int>(piece.size()) < precision)
            piece.insert(0, static_cast<size_t>(precision) - piece.size(), '0');
          // The sign goes in after the zeros, so precision counts digits only: "%.3d" turns -5
          // into "-005".
          if (v < 0 && type == 'd') piece.insert(0, "-");
        } else if (a.Kind() == K::Unsigned) {
          piece = UIntToStr(a.AsUnsigned());
          if (precision >= 0 && static_cast<int>(piece.size()) < precision)
            piece.insert(0, static_cast<size_t>(precision) - piece.size(), '0');
        } else {
          FormatError(format);
        }
        break;
      }
      case 'x': {
        uint64_t v;
        if (a.Kind() == K::Integer) {
          uint64_t mask = a.Bytes() >= 8 ? ~uint64_t(0) : ((uint64_t(1) << (a.Bytes() * 8)) - 1);
          v = static_cast<uint64_t>(a.AsInteger()) & mask;
        } else if (a.Kind() == K::Unsigned) {
          v = a.AsUnsigned();
        } else {
          FormatError(format);
        }
        piece = IntToHex(v, precision < 0 ? 0 : precision);
        break;
      }
      case 'p':
        if (a.Kind() != K::Pointer && a.Kind() != K::Unsigned) FormatError(format);
        piece = IntToHex(a.AsUnsigned(), 16);
        break;
      case 's':
        if (a.Kind() != K::String) FormatError(format);
        piece = std::string(a.AsString());
        // For strings, precision is a maximum length in bytes.
        if (precision >= 0 && static_cast<int>(piece.size()) > precision)
          piece.resize(static_cast<size_t>(precision));
        break;
      case 'f':
      case 'e':
      case 'g':
      case 'n':
      case 'm': {
        double v;
        if (a.Kind() == K::Float) v = a.AsFloat();
        else FormatError(format);
        switch (type) {
          case 'f': piece = FloatToStrF(v, TFloatFormat::ffFixed, 15, precision < 0 ? 2 : precision); break;
          // Precision here counts all significant digits, not decimals: "%.3e" turns 1234.5 into
          // "1.23E+003".
          case 'e': piece = FloatToStrF(v, TFloatFormat::ffExponent, precision < 0 ? 15 : precision, 3); break;
          case 'g': piece = FloatToStrF(v, TFloatFormat::ffGeneral, precision < 0 ? 15 : precision, 0); break;
          // Both 'n' and 'm' end up here and give the same text, with thousands separators and two
          // decimals by default.
          default: piece = FloatToStrF(v, TFloatFormat::ffNumber, 15, precision < 0 ? 2 : precision); break;
        }
        break;
      }
      default:
        FormatError(format);
    }
    // Width only pads; a longer piece is kept whole.
    if (width > 0 && static_cast<int>(piece.size()) < width) {
      std::string pad(static_cast<size_t>(width) - piece.size(), ' ');
      piece = leftJustify ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Strings

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

// Returns -1, 0 or 1. Letters are folded to lower case, which also fixes the order: '_' sorts
// before the letters. Bytes compare as unsigned, so those above 127 come after ASCII, and of two
// texts with a common beginning the shorter comes first.
int CompareText(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CompareText(a, b) == 0;
}

// Removes all bytes up to the space, control characters included. Without the unsigned cast, UTF-8
// bytes could be negative as char and be trimmed as well.
std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

// Needs no length check, because substr shortens the count to what is there. EndsStr does need
// one: its start position would wrap around for a suffix longer than the text.
bool StartsStr(std::string_view prefix, std::string_view s) { return s.substr(0, prefix.size()) == prefix; }
bool EndsStr(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}
bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}
bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty search text would be found at each position without moving on, and the loop would not
  // end.
  if (from.empty()) return std::string(s);
  std::string r;
  size_t i = 0;
  while (true) {
    size_t p = s.find(from, i);
    if (p == std::string_view::npos) break;
    r.append(s.substr(i, p - i));
    r.append(to);
    // The search continues behind the match, so inserted text is not searched again: replacing
    // "aa" by "b" in "aaa" gives "ba".
    i = p + from.size();
  }
  r.append(s.substr(i));
  return r;
}

// Copy("hello", 2, 3) gives "ell". An index below 1 becomes 1 without shortening the count, and a
// very large count simply means up to the end, because it is limited to the remaining length and
// never added to the index.
std::string Copy(std::string_view s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  if (count <= 0 || index > static_cast<int64_t>(s.size())) return {};
  size_t start = static_cast<size_t>(index - 1);
  return std::string(s.substr(start, static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(s.size() - start)))));
}

// Returns a position counted from 1, and 0 for not found, an empty `sub` or an offset outside the
// text. The result counts from the start of `s`, not from the offset: Pos("l", "hello", 4) is 4.
int64_t Pos(std::string_view sub, std::string_view s, int64_t offset) {
  if (sub.empty() || offset < 1 || offset > static_cast<int64_t>(s.size())) return 0;
  size_t p = s.find(sub, static_cast<size_t>(offset - 1));
  return p == std::string_view::npos ? 0 : static_cast<int64_t>(p) + 1;
}

// Doubles quotes inside the text: it's becomes 'it''s'.
std::string QuotedStr(std::string_view s, char quote) {
  std::string r(1, quote);
  for (char c : s) {
    r += c;
    if (c == quote) r += c;
  }
  r += quote;
  return r;
}

// ---------------------------------------------------------------------------------------------
// File names and the file system

std::string ExtractFilePath(std::string_view fileName) {
  size_t p = fileName.rfind('/');
  return p == std::string_view::npos ? std::string() : std::string(fileName.substr(0, p + 1));
}

std::string ExtractFileDir(std::string_view fileName) {
  size_t p = fileName.rfind('/');
  if (p == std::string_view::npos) return {};
  if (p == 0) return "/";
  return std::string(fileName.substr(0, p));
}

std::string ExtractFileName(std::string_view fileName) {
  size_t p = fileName.rfind('/');
  return std::string(p == std::string_view::npos ? fileName : fileName.substr(p + 1));
}

std::string ExtractFileExt(std::string_view fileName) {
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a directory: "/a.d/file" has no extension. The result
  // includes the dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(fileName.substr(dot));
}

// `ext` must bring its own dot; an empty one removes the extension.
std::string ChangeFileExt(std::string_view fileName, std::string_view ext) {
  size_t slash = fileName.rfind('/');
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::string(fileName) + std::string(ext);
  return std::string(fileName.substr(0, dot)) + std::string(ext);
}

std::string IncludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  if (r.empty() || r.back() != '/') r += '/';
  return r;
}

std::string ExcludeTrailingPathDelimiter(std::string_view s) {
  std::string r(s);
  // A lone "/" is kept, since removing it would turn the root into an empty path.
  if (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

bool IsPathAbsolute(std::string_view fileName) { return !fileName.empty() && fileName[0] == '/'; }

std::string GetCurrentDir() {
  std::string buf(4096, '\0');
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // ERANGE means that the buffer is too small, so it is doubled and the call repeated. Other
    // errors give an empty result.
    if (errno != ERANGE) return {};
    buf.resize(buf.size() * 2);
  }
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Works on the text only: links are not resolved and the path need not exist. "/a/./b/../c/"
// becomes "/a/c/", repeated slashes collapse, and ".." at the root is dropped.
std::string ExpandFileName(std::string_view fileName) {
  std::string full = IsPathAbsolute(fileName) ? std::string(fileName)
                                              : IncludeTrailingPathDelimiter(GetCurrentDir()) + std::string(fileName);
  bool trailingSlash = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string r;
  for (const auto& p : parts) r += "/" + p;
  if (r.empty()) r = "/";
  else if (trailingSlash) r += '/';
  return r;
}

// stat follows symbolic links, so a dangling link counts as missing. Anything that is not a
// directory counts as a file, devices included. The string copy supplies the terminating zero that
// a string_view may lack.
bool FileExists(std::string_view fileName) {
  struct stat st;
  return stat(std::string(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view dirName) {
  struct stat st;
  return stat(std::string(dirName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectories(std::string_view dirName) {
  std::string dir = ExcludeTrailingPathDelimiter(dirName);
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  // Parents are created first. The recursion ends at a directory that exists or at a relative name
  // without a slash, whose parent is empty.
  if (!parent.empty() && parent != dir && !ForceDirectories(parent)) return false;
  // mkdir also fails if someone else created the directory since the check above; the second look
  // counts that as success.
  return mkdir(dir.c_str(), 0777) == 0 || DirectoryExists(dir);
}

bool DeleteFile(std::string_view fileName) { return unlink(std::string(fileName).c_str()) == 0; }
// rmdir removes empty directories only.
bool RemoveDir(std::string_view dirName) { return rmdir(std::string(dirName).c_str()) == 0; }
bool RenameFile(std::string_view oldName, std::string_view newName) {
  // An existing file with the new name is replaced, and a move to another file system fails.
  return std::rename(std::string(oldName).c_str(), std::string(newName).c_str()) == 0;
}

int64_t FileSizeOf(std::string_view fileName) {
  struct stat st;
  if (stat(std::string(fileName).c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

std::string GetEnvironmentVariable(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

// ---------------------------------------------------------------------------------------------
// Date and time

namespace {

constexpr double SecondsPerDay = 86400.0;
// Days from 1899-12-30 to 1970-01-01.
constexpr double UnixEpochDays = 25569.0;

}  // namespace

TDateTime Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  time_t t = tv.tv_sec;
  localtime_r(&t, &local);
  // tm_gmtoff is the local offset from UTC in seconds, so the result is local time in days since
  // 1899-12-30, with the time of day as the fraction.
  double localSeconds = static_cast<double>(t + local.tm_gmtoff) + tv.tv_usec / 1e6;
  return UnixEpochDays + localSeconds / SecondsPerDay;
}

// Letters are taken in runs of any case, and the run length chooses the padding: "d" gives 5, "dd"
// gives 05. Other characters are copied.
std::string FormatDateTime(std::string_view format, TDateTime value) {
  double secondsTotal = (value - UnixEpochDays) * SecondsPerDay;
  // Floor rather than truncation keeps the fraction positive before 1970: -0.25 seconds splits
  // into -1 and 750 milliseconds.
  double whole = std::floor(secondsTotal);
  int millis = static_cast<int>(std::lround((secondsTotal - whole) * 1000.0));
  // Rounding can reach a full second, as .9996 does, and this must carry over before the calendar
  // fields are computed.
  if (millis >= 1000) { millis -= 1000; whole += 1; }
  time_t t = static_cast<time_t>(whole);
  struct tm tmv;
  // The value already is the time to show, so it is split as if it were UTC; localtime_r would add
  // the zone offset a second time.
  gmtime_r(&t, &tmv);
  auto two = [](int v) { char b[16]; std::snprintf(b, sizeof b, "%02d", v); return std::string(b); };
  std::string out;
  size_t i = 0;
  bool lastWasHour = false;
  auto count = [&](char c) {
    size_t k = i;
    while (k < format.size() && std::tolower(static_cast<unsigned char>(format[k])) == c) ++k;
    return k - i;
  };
  while (i < format.size()) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(format[i])));
    if (format[i] == '\'' || format[i] == '"') {
      char q = format[i];
      size_t e = format.find(q, i + 1);
      // A quote without its partner runs to the end of the format.
      if (e == std::string_view::npos) e = format.size();
      out.append(format.substr(i + 1, e - i - 1));
      i = e + 1;
      continue;
    }
    size_t k = count(c);
    switch (c) {
      case 'y':
        out += (k >= 3) ? std::to_string(tmv.tm_year + 1900) : two((tmv.tm_year + 1900) % 100);
        lastWasHour = false;
        break;
      case 'm':
        // 'm' means minutes after an hour field and months otherwise. Separators and quoted text
        // leave lastWasHour alone, so "hh:mm" gives minutes; any other field resets it.
        if (lastWasHour) out += (k >= 2) ? two(tmv.tm_min) : std::to_string(tmv.tm_min);
        else out += (k >= 2) ? two(tmv.tm_mon + 1) : std::to_string(tmv.tm_mon + 1);
        lastWasHour = false;
        break;
      case 'd':
        out += (k >= 2) ? two(tmv.tm_mday) : std::to_string(tmv.tm_mday);
        lastWasHour = false;
        break;
      case 'h':
        out += (k >= 2) ? two(tmv.tm_hour) : std::to_string(tmv.tm_hour);
        lastWasHour = true;
        break;
      case 'n':
        out += (k >= 2) ? two(tmv.tm_min) : std::to_string(tmv.tm_min);
        lastWasHour = false;
        break;
      case 's':
        out += (k >= 2) ? two(tmv.tm_sec) : std::to_string(tmv.tm_sec);
        lastWasHour = false;
        break;
      case 'z': {
        char b[16];
        std::snprintf(b, sizeof b, k >= 3 ? "%03d" : "%d", millis);
        out += b;
        lastWasHour = false;
        break;
      }
      default:
        out.append(format.substr(i, k));
        break;
    }
    i += k;
  }
  return out;
}

namespace {

// The whole huge pages inside [memory, memory + size) get `advice`.
void AdviseWholeHugePages(void* memory, size_t size, int advice) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(memory);
  // The start is rounded up and the end down, so huge pages shared with neighbouring memory are
  // not touched. A block as long as one huge page but starting a byte past a boundary contains no
  // whole one: first equals last and nothing is advised.
  const uintptr_t first = (address + HugePageSize - 1) / HugePageSize * HugePageSize;
  const uintptr_t last = (address + size) / HugePageSize * HugePageSize;
  if (memory && size >= HugePageSize && last > first) madvise(reinterpret_cast<void*>(first), last - first, advice);
}

// Whether the system gives transparent huge pages only on request ("madvise" mode).
bool HugePagesOnRequest() noexcept {
  // The file is read on the first call only, so a later change of the system setting goes
  // unnoticed.
  static const bool onRequest = [] {
    char text[128] = {};
    FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!file) return false;
    const size_t length = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    // The kernel lists all modes and puts the active one in brackets, as in "always [madvise]
    // never". An unreadable file counts as another mode.
    return std::string_view(text, length).find("[madvise]") != std::string_view::npos;
  }();
  return onRequest;
}

}  // namespace

void AdviseHugePages(void* memory, size_t size) noexcept { AdviseWholeHugePages(memory, size, MADV_HUGEPAGE); }

void UnadviseHugePages(void* memory, size_t size) noexcept {
  // Only in "madvise" mode does withdrawing the advice bring back the default. In "always" mode it
  // would deny huge pages to memory that gets them without asking.
  if (size >= HugePageSize && HugePagesOnRequest()) AdviseWholeHugePages(memory, size, MADV_NOHUGEPAGE);
}

}  // namespace ostrel
